// SPDX-License-Identifier: MIT
// Injected faults: a full or read-only file system under lumo serve and lumo pack, stop signals in the middle of a
// pack, outputs that are no regular files. Each one must be refused or handled cleanly, leave nothing partial
// behind, and leave the server serving.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using toolTest::Background;
using toolTest::binaryBytes;
using toolTest::exists;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

// A tmpfs of a few KiB mounted inside the test's folder (root only; skipped where it cannot be made).
class SmallFileSystem : public ::testing::Test {
protected:
    // False, with `skipReason` set, when no such file system can be made here.
    bool mount(const std::string& options) {
        // Tested first, so that without signals no folder is made and no shell command is run.
        if (!toolTest::system::hasSignals()) {
            skipReason = "needs a POSIX system to mount a file system (not Wine)";
            return false;
        }
        mountPoint = folder.path("mounted");
        std::filesystem::create_directories(mountPoint);
        // The single quotes keep a path with spaces in one piece for the shell. A nonzero status,
        // from a missing mount command or from lacking rights, turns into a skip instead of a
        // failure.
        if (toolTest::system::shell("mount -t tmpfs -o " + options + " lumo-test '" + mountPoint + "' 2>/dev/null") !=
            0) {
            skipReason = "cannot mount a tmpfs here (needs root and mount)";
            return false;
        }
        // Set after the mount has succeeded, because TearDown relies on it to unmount nothing that
        // was not mounted.
        mounted = true;
        return true;
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed test, and before `folder` is destroyed, so
        // the file system is detached while its mount point still exists.
        if (mounted) toolTest::system::shell("umount '" + mountPoint + "'");
    }

    TempFolder folder;
    std::string mountPoint;
    std::string skipReason;
    bool mounted = false;
};

TEST_F(SmallFileSystem, ServeRefusesAFileThatDoesNotFitAtItsHeaderAndGoesOn) {
    if (!mount("size=16k")) GTEST_SKIP() << skipReason;
    writeFile(folder.path("big"), binaryBytes(64 * 1024));
    writeFile(folder.path("small"), "fits");
    Background server(folder, {"serve", "--port", "0", "--dir", mountPoint, "--count", "1", "--idle", "20"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    const auto refused = runLumo(folder, {"send", "127.0.0.1", std::to_string(port), folder.path("big")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused: not enough free space"), std::string::npos) << refused.err;
    EXPECT_TRUE(listFolder(mountPoint).empty()) << "no partial file, no temporary file";
    const auto stored = runLumo(folder, {"send", "127.0.0.1", std::to_string(port), folder.path("small")});
    EXPECT_EQ(stored.status, 0) << stored.err;
    const auto served = server.wait();
    EXPECT_EQ(served.status, 1);
    EXPECT_NE(served.out.find("received big 65536 failed: not enough free space"), std::string::npos) << served.out;
    EXPECT_EQ(listFolder(mountPoint), std::vector<std::string>{"small"});
    EXPECT_EQ(readFile(mountPoint + "/small"), "fits");
}

TEST_F(SmallFileSystem, ServeRefusesEveryFileForAReadOnlyFolderAndGoesOn) {
    if (!mount("ro,size=16k")) GTEST_SKIP() << skipReason;
    writeFile(folder.path("a"), "first");
    writeFile(folder.path("b"), "second");
    // Without --count the server ends through --idle, once both sends are over.
    Background server(folder, {"serve", "--port", "0", "--dir", mountPoint, "--idle", "2"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    for (const char* name : {"a", "b"}) {
        const auto refused = runLumo(folder, {"send", "127.0.0.1", std::to_string(port), folder.path(name)});
        EXPECT_EQ(refused.status, 1) << name;
        // A read-only file system already fails when the file is created, so the reason is
        // narrower than in the test with the full one.
        EXPECT_NE(refused.err.find("refused: cannot create a file"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(server.wait().status, 1);
    EXPECT_TRUE(listFolder(mountPoint).empty());
}

// The input lies outside the mount, so the writing of the output is what runs out of space. The
// packed form of the 64 KiB must stay above 16 KiB for this to work.
TEST_F(SmallFileSystem, PackIntoAFullLocationLeavesNoPartialOutput) {
    if (!mount("size=16k")) GTEST_SKIP() << skipReason;
    writeFile(folder.path("big"), binaryBytes(64 * 1024));
    const auto run = runLumo(folder, {"pack", folder.path("big"), "--output", mountPoint + "/big.lumo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("lumo: pack: cannot write"), std::string::npos) << run.err;
    EXPECT_TRUE(listFolder(mountPoint).empty());
}

TEST_F(SmallFileSystem, IniSetOnAFullFileSystemFailsAndKeepsTheFile) {
    if (!mount("size=16k")) GTEST_SKIP() << skipReason;
    const std::string file = mountPoint + "/app.ini";
    const std::string content = "[net]\nretries = 3\n";
    writeFile(file, content);
    // Fill what is left (cat ends with "No space left on device").
    toolTest::system::shell("cat /dev/zero >'" + mountPoint + "/filler' 2>/dev/null");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ini", "set", file, "net", "retries", "4"},
                                                 {"ini", "set", file, "net", "timeout", "2.5"},
                                                 {"ini", "unset", file, "net", "retries"}}) {
        SCOPED_TRACE(args[1] + " " + args[4]);
        const auto run = runLumo(folder, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("lumo: ini: cannot write " + file), std::string::npos) << run.err;
        EXPECT_EQ(readFile(file), content);
        EXPECT_EQ(listFolder(mountPoint), (std::vector<std::string>{"app.ini", "filler"})) << "no temporary file";
    }
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

TEST(LumoPackOutputs, WritesIntoACharacterDeviceWithoutReplacingIt) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs POSIX device files (not Wine)";
    TempFolder folder;
    writeFile(folder.path("notes.txt"), toolTest::textBytes(200 * 1024));
    std::vector<std::string> devices{"/dev/null"};
    const bool made = toolTest::system::makeNullDevice(folder.path("null"));
    if (made) devices.push_back(folder.path("null"));
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        // No --force: a device is written into, never replaced, like gzip -c > /dev/null.
        const auto run = runLumo(folder, {"pack", folder.path("notes.txt"), "-o", device});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_character_file(device));
        const auto unpacked = runLumo(folder, {"unpack", "-", "-o", device}, folder.path("notes.txt"));
        EXPECT_EQ(unpacked.status, 1) << "not a packed file, but the device stays";
        EXPECT_TRUE(std::filesystem::is_character_file(device));
    }
    EXPECT_TRUE(exists(folder.path("notes.txt")));
    if (!made) GTEST_SKIP() << "/dev/null passed; cannot mknod a device in a temporary folder here (needs root)";
}

TEST(LumoPackOutputs, WritesIntoAFifoWithoutReplacingIt) {
    TempFolder folder;
    if (!toolTest::system::makeFifo(folder.path("fifo"))) GTEST_SKIP() << "no FIFOs on this system";
    const std::string original = toolTest::textBytes(300 * 1024);
    writeFile(folder.path("notes.txt"), original);
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes.txt")}).status, 0);
    const std::string line = "timeout 20 cat " + quoted(folder.path("fifo")) + " > " + quoted(folder.path("got")) +
                             " & " + quoted(toolTest::system::programPath()) + " pack " +
                             quoted(folder.path("notes.txt")) + " -o " + quoted(folder.path("fifo")) +
                             "; status=$?; wait; exit $status";
    ASSERT_EQ(toolTest::system::shell(line), 0);
    EXPECT_EQ(readFile(folder.path("got")), readFile(folder.path("notes.txt.lumo")));
    EXPECT_TRUE(std::filesystem::is_fifo(folder.path("fifo")));
}

TEST(LumoPackOutputs, PackedDataGoesToATerminalOnlyWithForce) {
    TempFolder folder;
    const std::string text = toolTest::textBytes(20 * 1024);
    writeFile(folder.path("notes.txt"), text);
    toolTest::Run run;
    using toolTest::system::OnTerminal;
    if (!toolTest::system::runOnTerminal(folder, {"pack", "-", "-q"}, OnTerminal::STDOUT, run,
                                         folder.path("notes.txt")))
        GTEST_SKIP() << "no pseudo-terminals on this system";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not written to a terminal"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("LUMO"), std::string::npos);

    ASSERT_TRUE(toolTest::system::runOnTerminal(folder, {"pack", "-", "-q", "--force"}, OnTerminal::STDOUT, run,
                                                folder.path("notes.txt")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("LUMO", 0), 0u);

    // The original goes to a terminal unasked, as zcat does.
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes.txt")}).status, 0);
    ASSERT_TRUE(toolTest::system::runOnTerminal(folder, {"unpack", "-c", "-q", folder.path("notes.txt.lumo")},
                                                OnTerminal::STDOUT, run));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("quick brown"), std::string::npos);
}

TEST(LumoPackOutputs, SummaryLineOnATerminalUnlessQuiet) {
    TempFolder folder;
    writeFile(folder.path("notes.txt"), toolTest::textBytes(20 * 1024));
    toolTest::Run run;
    using toolTest::system::OnTerminal;
    if (!toolTest::system::runOnTerminal(folder, {"pack", folder.path("notes.txt")}, OnTerminal::STDERR, run))
        GTEST_SKIP() << "no pseudo-terminals on this system";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("notes.txt: 20,480 \xE2\x86\x92 "), std::string::npos) << run.err;
    ASSERT_TRUE(
        toolTest::system::runOnTerminal(folder, {"pack", "-qf", folder.path("notes.txt")}, OnTerminal::STDERR, run));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "neither a summary nor a progress line";
}

// Outputs that take the bytes and then refuse them: a run must fail with the system's reason, never report success
// for data that went nowhere, and leave no temporary file. A small output into a full device fails only when the
// stream's buffer is flushed at the end; a large one at its first write.
TEST(LumoPackFaults, AnOutputThatRefusesTheBytesFailsTheRun) {
    if (!toolTest::system::hasSignals() || !std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "needs /dev/full (a POSIX system, not Wine)";
    TempFolder folder;
    writeFile(folder.path("small.txt"), "a few bytes");
    writeFile(folder.path("big.bin"), binaryBytes(3 << 20));
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("small.txt")}).status, 0);
    ASSERT_EQ(runLumo(folder, {"pack", "-B", "16", folder.path("big.bin")}).status, 0);
    writeFile(folder.path("app.ini"), "[net]\nretries = 3\n");
    const std::vector<std::string> before = listFolder(folder.path());
    const std::string program = quoted(toolTest::system::programPath());
    const struct {
        const char* what;
        std::string command; // a shell command line, standard error into the file "err"
        const char* message;
    } cases[] = {
        {"pack a small file into /dev/full", program + " pack " + quoted(folder.path("small.txt")) + " -o /dev/full",
         "lumo: pack: cannot write /dev/full: No space left on device"},
        {"pack a big file into /dev/full", program + " pack -B 16 " + quoted(folder.path("big.bin")) + " -o /dev/full",
         "lumo: pack: cannot write /dev/full: No space left on device"},
        {"unpack a small file into /dev/full",
         program + " unpack " + quoted(folder.path("small.txt.lumo")) + " -o /dev/full",
         "lumo: unpack: cannot write /dev/full: No space left on device"},
        {"pack a small file to a full standard output",
         program + " pack -c " + quoted(folder.path("small.txt")) + " >/dev/full",
         "lumo: pack: cannot write (standard output): No space left on device"},
        {"unpack a big file to a full standard output",
         program + " unpack -c " + quoted(folder.path("big.bin.lumo")) + " >/dev/full",
         "lumo: unpack: cannot write (standard output): No space left on device"},
        {"ini set to a full standard output",
         program + " ini set - net retries 4 <" + quoted(folder.path("app.ini")) + " >/dev/full",
         "lumo: ini: cannot write standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toolTest::system::shell(c.command + " 2>" + quoted(folder.path("err"))), 1);
        const std::string err = readFile(folder.path("err"));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        std::filesystem::remove(folder.path("err"));
        EXPECT_EQ(listFolder(folder.path()), before) << "a file was left behind";
    }
}

// Inputs that open and then fail their reads: a read error must fail the run with the system's reason, never be
// taken for the end of the input (which would pack a truncated copy as if it were whole).
TEST(LumoPackFaults, AnInputWhoseReadFailsIsNeverTakenAsEnded) {
    if (!toolTest::system::hasSignals() || !std::filesystem::exists("/proc/self/mem"))
        GTEST_SKIP() << "needs /proc/self/mem and folders as standard input (Linux)";
    TempFolder folder;
    std::filesystem::create_directories(folder.path("folder"));
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input; // standard input, none: empty
        const char* message;
    } cases[] = {
        // Reading a process's memory from address 0 fails with an I/O error.
        {"pack a file whose read fails",
         {"pack", "/proc/self/mem", "-o", folder.path("out.lumo")},
         "",
         "lumo: pack: cannot read /proc/self/mem: Input/output error"},
        {"unpack a file whose read fails",
         {"unpack", "/proc/self/mem", "-o", folder.path("out")},
         "",
         "lumo: unpack: cannot read /proc/self/mem: Input/output error"},
        {"pack a folder given as standard input",
         {"pack", "-", "-o", folder.path("out.lumo")},
         folder.path("folder"),
         "lumo: pack: cannot read (standard input): Is a directory"},
        {"unpack a folder given as standard input",
         {"unpack", "-", "-o", folder.path("out")},
         folder.path("folder"),
         "lumo: unpack: cannot read (standard input): Is a directory"},
        {"ini get from a folder given as standard input",
         {"ini", "get", "-", "net", "retries"},
         folder.path("folder"),
         "lumo: ini: cannot read standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = runLumo(folder, c.args, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(exists(folder.path("out.lumo")));
        EXPECT_FALSE(exists(folder.path("out")));
        for (const std::string& name : listFolder(folder.path()))
            EXPECT_EQ(name.rfind(".lumo-", 0), std::string::npos) << "a temporary file was left: " << name;
    }
}

// The progress line ends in no line feed: whatever lumo prints after it must start on a cleared line, or the
// message is glued to the end of the progress text.
TEST(LumoPackFaults, WhatFollowsTheProgressLineStartsOnAClearedLine) {
    TempFolder folder;
    const std::string original = folder.path("big.bin");
    writeFile(original, binaryBytes(3 << 20));
    ASSERT_EQ(runLumo(folder, {"pack", "-B", "16", original, "-o", folder.path("good.lumo")}).status, 0);
    // Its blocks are stored as they are: a changed byte in the last one fails its CRC after most of the work.
    std::string damaged = readFile(folder.path("good.lumo"));
    damaged[damaged.size() - 100] ^= 0x01;
    writeFile(folder.path("damaged.lumo"), damaged);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string drawn; // how the progress line begins
        std::string after; // the start of what follows it
        int status;
    } cases[] = {
        {"a summary line",
         {"pack", "-B", "16", original, "-o", folder.path("big.lumo")},
         "\rpack: " + original + ": ",
         original + ": 3,145,728 ",
         0},
        {"an error message",
         {"unpack", folder.path("damaged.lumo"), "-o", folder.path("restored")},
         "\runpack: " + folder.path("damaged.lumo") + ": ",
         "lumo: unpack: ",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        toolTest::Run run;
        if (!toolTest::system::runOnTerminal(folder, c.args, toolTest::system::OnTerminal::STDERR, run))
            GTEST_SKIP() << "no pseudo-terminals on this system";
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.drawn, 0), 0u) << "a progress line first: " << run.err;
        const std::size_t following = run.err.find(c.after);
        ASSERT_NE(following, std::string::npos) << run.err;
        const std::string before = run.err.substr(0, following);
        const std::string cleared = "\r\x1b[K";
        EXPECT_TRUE(before.size() >= cleared.size() &&
                    before.compare(before.size() - cleared.size(), cleared.size(), cleared) == 0)
            << "not on a cleared line: " << run.err;
        EXPECT_EQ(run.err.find("\x1b[K", following), std::string::npos) << "drawn or cleared after it: " << run.err;
    }
}

#ifndef LUMO_TOOL_THREAD_SANITIZER
#define LUMO_TOOL_THREAD_SANITIZER 0
#endif

TEST(LumoPackOutputs, StopSignalsRemoveTheTemporaryFileAndEndByTheSignal) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs POSIX signals (not Wine)";
    // ThreadSanitizer runs a handler only when the thread reaches a call it intercepts, and the C library's own
    // read of the FIFO is none: the signal would wait as long as the input stays open.
    if (LUMO_TOOL_THREAD_SANITIZER)
        GTEST_SKIP() << "ThreadSanitizer holds signals back while a thread blocks in the C library's read";
    for (const int signalNumber : {2, 15, 1}) { // SIGINT, SIGTERM, SIGHUP
        SCOPED_TRACE(signalNumber);
        TempFolder folder;
        if (!toolTest::system::makeFifo(folder.path("input"))) GTEST_SKIP() << "no FIFOs on this system";
        const std::string outFile = folder.path("run-out");
        const std::string errFile = folder.path("run-err");
        const long process = toolTest::system::start(
            {"pack", "-B", "16", "-T", "2", folder.path("input"), "-o", folder.path("out/packed.lumo")}, outFile,
            errFile);
        std::filesystem::create_directories(folder.path("out"));
        // Three blocks of data and an input that stays open: the pack waits in the middle of its work.
        const int fifo = toolTest::system::feedFifo(folder.path("input"), toolTest::textBytes(200 * 1024));
        ASSERT_GE(fifo, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> names;
        while (std::chrono::steady_clock::now() < deadline) {
            names = listFolder(folder.path("out"));
            if (!names.empty() && std::filesystem::file_size(folder.path("out/" + names[0])) > 8) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(names.size(), 1u) << "a temporary file while the pack runs";
        EXPECT_EQ(names[0].rfind(".lumo-", 0), 0u) << names[0];
        toolTest::system::terminate(process, signalNumber);
        EXPECT_EQ(toolTest::system::waitFor(process, std::chrono::seconds(20)), 128 + signalNumber);
        toolTest::system::closeFifo(fifo);
        EXPECT_TRUE(listFolder(folder.path("out")).empty()) << "the temporary file is gone";
    }
}

} // namespace
