// SPDX-License-Identifier: MIT
// The tool's input and output files where the system refuses them, and the progress line on a terminal (POSIX: a
// pseudo-terminal stands in for standard error). Every refusal says why and writes nothing; a read error is never
// taken for the end of the input; the line is drawn at most ten times a second and cleared only once drawn.
#include "fileIo.hpp"
#include "progress.hpp"

#include "systemCallFaults.hpp"
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using lumoUtils::tool::InputFile;
using lumoUtils::tool::OutputFile;
using lumoUtils::tool::Progress;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::TempFolder;
using toolTest::writeFile;
namespace faults = lumoTest::faults;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(OutputFileRefusal, EveryRefusedOutputSaysWhyAndLeavesTheFolderAlone) {
    TempFolder folder;
    writeFile(folder.path("input.txt"), "input");
    writeFile(folder.path("old.lumo"), "old");
    std::filesystem::create_directories(folder.path("sub"));
    // A socket is neither a regular file nor a device: it cannot be opened for writing, and must not be replaced.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder.path("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    InputFile input;
    std::string error;
    ASSERT_TRUE(input.open(folder.path("input.txt"), error)) << error;
    const struct {
        std::string path;
        bool replace;
        std::string error; // the whole message, or its start when it ends in ": "
    } cases[] = {
        {folder.path("sub"), true, folder.path("sub") + " is a folder"},
        {folder.path("old.lumo"), false, folder.path("old.lumo") + " exists (use --force to replace it)"},
        {folder.path("input.txt"), true, folder.path("input.txt") + " is the input file"},
        {folder.path("missing/out.lumo"), true, "cannot "},
        {folder.path("input.txt/out.lumo"), true,
         "cannot write " + folder.path("input.txt/out.lumo") + ": Not a directory"},
        {socketPath, true, "cannot open " + socketPath + ": No such device or address"},
    };
    const std::vector<std::string> before = listFolder(folder.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile output;
        error.clear();
        EXPECT_FALSE(output.open(c.path, c.replace, input.info(), error));
        if (c.error.back() == ' ') {
            EXPECT_TRUE(startsWith(error, c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(listFolder(folder.path()), before);
        EXPECT_EQ(readFile(folder.path("old.lumo")), "old");
        EXPECT_EQ(readFile(folder.path("input.txt")), "input");
        EXPECT_TRUE(std::filesystem::is_socket(socketPath));
    }
    ::close(socket);
}

// A device that is full takes the bytes into the stream's buffer and refuses them when they are flushed: the output
// must fail, at the write or at the latest at the commit, with the device's name.
TEST(OutputFileDevice, AFullDeviceFailsTheOutput) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.open("/dev/full", false, lumoUtils::tool::platform::FileInfo(), error)) << error;
    const std::string bytes(100000, 'x');
    const bool written = output.write(bytes.data(), bytes.size(), error);
    const bool committed = written && output.commit(error);
    EXPECT_FALSE(committed);
    EXPECT_TRUE(startsWith(error, "cannot write /dev/full: ")) << error;
}

// The last steps of an output, failed: each commit must fail with the output's name and the reason, keep what
// stands at the target and leave no temporary file.
TEST(OutputFileFault, AFailedCommitNamesTheOutputAndKeepsTheTarget) {
    const faults::Fault closeFails{faults::Call::fclose, 1, faults::Effect::fail, EIO};
    const struct {
        const char* what;
        std::optional<faults::Fault> fault;
        bool device;          // the output is /dev/null, else a file of the test's folder
        const char* old;      // the file at the target before the output is opened
        const char* newcomer; // the file another program puts there while the output is written
        bool replace;
        std::string error; // after "cannot write TARGET: ", or after TARGET when it starts with a blank
    } cases[] = {
        {"closing shows a write error", closeFails, false, "old", nullptr, true, "Input/output error"},
        {"the rename fails", faults::Fault{faults::Call::rename, 1, faults::Effect::fail, EXDEV}, false, "old", nullptr,
         true, "Invalid cross-device link"},
        {"the target appeared meanwhile", std::nullopt, false, nullptr, "theirs", false,
         " exists (use --force to replace it)"},
        {"closing a device shows a write error", closeFails, true, nullptr, nullptr, false, "Input/output error"},
    };
    const std::string bytes(100000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string target = c.device ? "/dev/null" : folder.path("out.lumo");
        if (c.old != nullptr) writeFile(target, c.old);
        OutputFile output;
        std::string error;
        ASSERT_TRUE(output.open(target, c.replace, lumoUtils::tool::platform::FileInfo(), error)) << error;
        ASSERT_TRUE(output.write(bytes.data(), bytes.size(), error)) << error;
        if (c.newcomer != nullptr) writeFile(target, c.newcomer);
        if (c.fault) faults::arm(*c.fault);
        EXPECT_FALSE(output.commit(error));
        if (c.fault) {
            EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        }
        EXPECT_EQ(error, c.error[0] == ' ' ? target + c.error : "cannot write " + target + ": " + c.error);
        if (!c.device) {
            EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"out.lumo"}) << "a temporary file was left";
            EXPECT_EQ(readFile(target), c.old != nullptr ? c.old : c.newcomer);
        }
    }
}

TEST(InputFileFault, OpenAndReadFailuresAreReportedNotTakenAsTheEnd) {
    TempFolder folder;
    InputFile directory;
    std::string error;
    EXPECT_FALSE(directory.open(folder.path(), error));
    EXPECT_EQ(error, folder.path() + " is a folder");
    InputFile missing;
    EXPECT_FALSE(missing.open(folder.path("missing"), error));
    EXPECT_TRUE(startsWith(error, "cannot open " + folder.path("missing") + ": ")) << error;

    // Reading this process's memory from address 0 fails with an I/O error on Linux.
    if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem to fail a read";
    InputFile memory;
    ASSERT_TRUE(memory.open("/proc/self/mem", error)) << error;
    char buffer[64];
    std::size_t got = 99;
    error.clear();
    EXPECT_FALSE(memory.read(buffer, sizeof buffer, got, error));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(startsWith(error, "cannot read /proc/self/mem: ")) << error;
}

// Standard error on a pseudo-terminal for as long as this lives; drained() is what was written to it since.
class TerminalStandardError {
public:
    TerminalStandardError() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (terminal < 0) return;
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        ::close(terminal);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~TerminalStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (master_ >= 0) ::close(master_);
    }
    TerminalStandardError(const TerminalStandardError&) = delete;
    TerminalStandardError& operator=(const TerminalStandardError&) = delete;
    bool ready() const { return saved_ >= 0; }
    std::string drained() {
        std::fflush(stderr);
        std::string text;
        char buffer[512];
        for (int quiet = 0; quiet < 20; ++quiet) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
                quiet = 0;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return text;
    }

private:
    int master_ = -1;
    int saved_ = -1;
};

TEST(ProgressLine, DrawsAtMostTenTimesASecondAndClearsOnlyWhatItDrew) {
    TerminalStandardError terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
    {
        Progress quiet("quiet", false);
        quiet.update(1 << 20, 2 << 20);
    }
    { Progress unused("unused"); }
    EXPECT_EQ(terminal.drained(), "") << "a quiet or unused progress line wrote to the terminal";

    Progress progress("copy");
    progress.update(1 << 20, 2 << 20);
    const std::string first = terminal.drained();
    EXPECT_TRUE(startsWith(first, "\rcopy: 1.0 / 2.0 MiB, ")) << first;
    EXPECT_EQ(first.substr(first.size() - 3), "\x1b[K") << first;
    progress.update(3 << 19, 2 << 20);
    EXPECT_EQ(terminal.drained(), "") << "drawn again within a tenth of a second";
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    progress.update(3 << 20, 0);
    EXPECT_TRUE(startsWith(terminal.drained(), "\rcopy: 3.0 MiB, "));
    progress.finish();
    EXPECT_EQ(terminal.drained(), "\r\x1b[K");
    progress.finish();
    EXPECT_EQ(terminal.drained(), "") << "a cleared line was cleared again";
}

} // namespace
