// SPDX-License-Identifier: MIT
// Saving on POSIX systems: permission bits, symbolic links, and writes that fail after the file was created.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniParser;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::lstat(name.c_str(), &info), 0) << name;
    return info.st_mode;
}

IniParser smallDocument() {
    IniParser ini;
    ini.setValue("S", "k", "new");
    return ini;
}

} // namespace

TEST(IniSavePosix, ExistingFileKeepsItsPermissionBits) {
    const iniTest::ScratchFolder folder;
    const IniParser ini = smallDocument();
    for (const mode_t mode : {0600, 0640, 0604, 0755, 02644}) {
        SCOPED_TRACE(mode);
        const std::string name = folder.file("kept.ini");
        iniTest::writeBytes(name, "old");
        ASSERT_EQ(::chmod(name.c_str(), mode), 0);
        ASSERT_EQ(ini.save(name), SUCCESS);
        EXPECT_EQ(modeOf(name) & 07777, mode);
        EXPECT_TRUE(S_ISREG(modeOf(name)));
        EXPECT_EQ(iniTest::readBytes(name), "[S]\nk=new");
        EXPECT_EQ(folder.listing(), "kept.ini");
    }
}

// A plain open keeps the file's owner and group; so must the replacement where the system lets the saver set them
// (root may give any owner; another user may keep a group it belongs to). Otherwise root editing a user's file would
// take it away from that user, and the kept group bits would apply to another group.
TEST(IniSavePosix, ExistingFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("owned.ini");
    iniTest::writeBytes(name, "old");
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    ASSERT_EQ(smallDocument().save(name), SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(iniTest::readBytes(name), "[S]\nk=new");
}

TEST(IniSavePosix, NewFileGetsWhatAPlainOpenGives) {
    const iniTest::ScratchFolder folder;
    const IniParser ini = smallDocument();
    // The test program is single-threaded here, so changing the umask for a moment is safe.
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        const std::string name = folder.file("new" + std::to_string(mask) + ".ini");
        const auto result = ini.save(name);
        ::umask(previous);
        ASSERT_EQ(result, SUCCESS);
        EXPECT_EQ(modeOf(name) & 07777, 0666 & ~mask);
    }
}

TEST(IniSavePosix, SymbolicLinksAreFollowed) {
    const iniTest::ScratchFolder folder;
    const IniParser ini = smallDocument();
    fs::create_directory(folder.path() / "real");
    iniTest::writeBytes(folder.file("real/target.ini"), "old");
    ASSERT_EQ(::chmod(folder.file("real/target.ini").c_str(), 0600), 0);

    struct Case {
        const char* link;
        const char* pointsTo;
        const char* target;
    };
    const Case cases[] = {
        {"absolute.ini", nullptr, "real/target.ini"}, // absolute link, filled in below
        {"relative.ini", "real/target.ini", "real/target.ini"},
        {"chain.ini", "relative.ini", "real/target.ini"},         // a link to a link
        {"real/dangling.ini", "created.ini", "real/created.ini"}, // relative to the link's own folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string pointsTo = c.pointsTo ? c.pointsTo : folder.file("real/target.ini");
        fs::create_symlink(pointsTo, folder.path() / c.link);
        iniTest::writeBytes(folder.file("real/target.ini"), "old");
        ASSERT_EQ(ini.save(folder.file(c.link)), SUCCESS);
        EXPECT_TRUE(fs::is_symlink(folder.path() / c.link));
        EXPECT_EQ(iniTest::readBytes(folder.file(c.target)), "[S]\nk=new");
        EXPECT_TRUE(S_ISREG(modeOf(folder.file(c.target))));
    }
    EXPECT_EQ(modeOf(folder.file("real/target.ini")) & 07777, 0600u);
    EXPECT_EQ(folder.listing(), "absolute.ini|chain.ini|real|relative.ini");

    // A loop of links, and a link to a directory, fail without touching anything.
    fs::create_symlink("loopB.ini", folder.path() / "loopA.ini");
    fs::create_symlink("loopA.ini", folder.path() / "loopB.ini");
    fs::create_symlink("real", folder.path() / "toFolder.ini");
    for (const char* name : {"loopA.ini", "toFolder.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ini.save(folder.file(name)), FILE_NOT_FOUND);
    }
    EXPECT_EQ(folder.listing(), "absolute.ini|chain.ini|loopA.ini|loopB.ini|real|relative.ini|toFolder.ini");
}

TEST(IniSavePosix, SpecialFilesAreNotReplaced) {
    const iniTest::ScratchFolder folder;
    const std::string fifo = folder.file("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(smallDocument().save(fifo), FILE_NOT_FOUND);
    EXPECT_FALSE(S_ISREG(modeOf(fifo)));
    EXPECT_EQ(folder.listing(), "pipe.ini");
}

// A plain open of a file its user may not write fails; replacing it through the directory must not get round that.
TEST(IniSavePosix, WriteProtectedFileIsNotReplaced) {
    const iniTest::ScratchFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const std::string locked = folder.file("locked.ini");
    iniTest::writeBytes(locked, "old");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const IniParser ini = smallDocument();

    // Root may write any file, so the saves run as an ordinary user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        // The folder itself is open to this user: a new file saves.
        if (ini.save(folder.file("fresh.ini")) != SUCCESS) ::_exit(101);
        ::_exit(static_cast<int>(ini.save(locked)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(FILE_NOT_FOUND));
    EXPECT_EQ(iniTest::readBytes(locked), "old");
    EXPECT_EQ(modeOf(locked) & 07777, 0444u);
    EXPECT_EQ(folder.listing(), "fresh.ini|locked.ini");
}

// A file-size limit makes the write fail half-way; the old file must survive and no temporary file may stay.
TEST(IniSavePosix, FailedWriteKeepsTheOldFile) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("settings.ini");
    iniTest::writeBytes(name, "old content");
    IniParser ini;
    for (int i = 0; i < 2000; ++i)
        ini.setValue("S", "key" + std::to_string(i), std::string(40, 'x'));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        ::_exit(static_cast<int>(ini.save(name)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(FILE_NOT_FOUND));
    EXPECT_EQ(iniTest::readBytes(name), "old content");
    EXPECT_EQ(folder.listing(), "settings.ini");

    // Without the limit the same save works.
    ASSERT_EQ(ini.save(name), SUCCESS);
    IniParser back;
    ASSERT_EQ(back.load(name), SUCCESS);
    EXPECT_EQ(back.getKeys("S").size(), 2000u);
}
