// SPDX-License-Identifier: MIT
// Saving when the system fails it at every point: a file-size limit at each size up to the new file's length, a
// directory the saver may not write to, and a file system that is full. Each save must fail with FILE_NOT_FOUND,
// leave the old file as it was, byte for byte, and leave no temporary file behind. POSIX only: each case runs in a
// child process, so its limits, identity and mounts stay there.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniParser;

namespace {

const std::string oldBytes = "; the old file\n[S]\nk=old\n";

IniParser newDocument() {
    IniParser ini;
    ini.setValue("S", "k", "new");
    for (int i = 0; i < 20; ++i)
        ini.setValue("T", "key" + std::to_string(i), "value " + std::to_string(i));
    return ini;
}

// The outcome of a case run in a child: empty when every check held, "skip: why" when the case cannot be made
// here, otherwise what went wrong.
struct ChildOutcome {
    bool skipped = false;
    std::string failure;
};

ChildOutcome inChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child < 0) return {false, "no fork"};
    if (child == 0) {
        ::close(channel[0]);
        const std::string message = body();
        (void)!::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "the child died: status " + std::to_string(status)};
    if (message.rfind("skip: ", 0) == 0) return {true, message.substr(6)};
    return {false, message};
}

// What must hold after a failed save: the result, the old bytes, and nothing else in the folder.
std::string afterFailedSave(lumoUtils::LumoError result, const iniTest::ScratchFolder& folder, const std::string& name,
                            const std::string& expectedListing) {
    if (result != FILE_NOT_FOUND) return std::string("save gave ") + lumoUtils::lumoErrorName(result);
    if (iniTest::readBytes(folder.file(name)) != oldBytes) return "the old file changed";
    if (folder.listing() != expectedListing) return "the folder holds " + folder.listing();
    return "";
}

} // namespace

// With the file-size limit at every size from 0 up to the new file's length, the write fails at every point of the
// file; at the full length it succeeds.
TEST(IniSaveFault, FileSizeLimitAtEverySize) {
    const iniTest::ScratchFolder folder;
    const IniParser ini = newDocument();
    ASSERT_EQ(ini.save(folder.file("probe.ini")), SUCCESS);
    const std::string newBytes = iniTest::readBytes(folder.file("probe.ini"));
    std::filesystem::remove(folder.file("probe.ini"));

    for (std::size_t limit = 0; limit <= newBytes.size(); ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(newBytes.size()));
        iniTest::writeBytes(folder.file("settings.ini"), oldBytes);
        const ChildOutcome outcome = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return std::string("setrlimit failed");
            const auto result = ini.save(folder.file("settings.ini"));
            if (limit == newBytes.size()) {
                if (result != SUCCESS)
                    return std::string("save at the full length gave ") + lumoUtils::lumoErrorName(result);
                return iniTest::readBytes(folder.file("settings.ini")) == newBytes ? std::string()
                                                                                   : std::string("saved bytes differ");
            }
            return afterFailedSave(result, folder, "settings.ini", "settings.ini");
        });
        EXPECT_EQ(outcome.failure, "");
    }
}

// The directory's write permission is what the replacement needs. Root ignores permission bits, so as root the
// child drops to the unprivileged user nobody first.
TEST(IniSaveFault, ReadOnlyDirectoryKeepsTheOldFile) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("settings.ini");
    iniTest::writeBytes(name, oldBytes);
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    const IniParser ini = newDocument();
    const ChildOutcome outcome = inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("skip: root could not become the user nobody");
        if (::access(name.c_str(), W_OK) != 0) return std::string("skip: the file is not writable for this user");
        return afterFailedSave(ini.save(name), folder, "settings.ini", "settings.ini");
    });
    ::chmod(folder.path().c_str(), 0755);
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
}

// A small tmpfs filled up to the last byte. Mounting needs root or a user namespace of the child's own; where
// neither is allowed the case is skipped. The mount lives in the child's own mount namespace and ends with it.
TEST(IniSaveFault, FullFileSystemKeepsTheOldFile) {
    const iniTest::ScratchFolder folder;
    const IniParser ini = newDocument();
    const ChildOutcome outcome = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("skip: no mount namespace of our own: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("lumoTest", folder.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: cannot mount a small tmpfs: ") + std::strerror(errno);
        const std::string name = folder.file("settings.ini");
        iniTest::writeBytes(name, oldBytes);
        // Fill every byte that is left.
        const int filler = ::open(folder.file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
        return afterFailedSave(ini.save(name), folder, "settings.ini", "filler|settings.ini");
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
}
