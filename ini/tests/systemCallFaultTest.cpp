// SPDX-License-Identifier: MIT
// Load and save when a single system call fails, is interrupted or moves fewer bytes than asked (POSIX, through
// interposed calls). A failed save must leave the old file byte for byte and no temporary file; an interrupted or
// short call must not fail anything. And the new file must be on disk before it replaces the old one: its data is
// synced after the last write and before the rename.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"
#include "systemCallFaults.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniParser;
namespace faults = lumoTest::faults;
using faults::Call;
using faults::Effect;

namespace {

const std::string oldBytes = "; the old file\n[S]\nk=old\n";

// Large enough that a write moving half of it leaves the rest for another write.
IniParser newDocument() {
    IniParser ini;
    ini.setValue("S", "k", "new");
    for (int i = 0; i < 200; ++i)
        ini.setValue("T", "key" + std::to_string(i), "value " + std::to_string(i));
    return ini;
}

// One injected fault and the result it must give.
struct FaultCase {
    const char* what;
    faults::Fault fault;
    LumoError expected;
};

TEST(IniSystemCallFault, SaveFailsCleanlyOrCarriesOn) {
    const FaultCase cases[] = {
        {"the first write fails (disk full)", {Call::write, 1, Effect::fail, ENOSPC}, FILE_NOT_FOUND},
        {"the write fails (I/O error)", {Call::write, 1, Effect::fail, EIO}, FILE_NOT_FOUND},
        {"a write is interrupted", {Call::write, 1, Effect::fail, EINTR}, SUCCESS},
        {"a write moves half its bytes", {Call::write, 1, Effect::partial, 0}, SUCCESS},
        {"fsync fails", {Call::fsync, 1, Effect::fail, EIO}, FILE_NOT_FOUND},
        {"closing the new file fails", {Call::close, 1, Effect::fail, EIO}, FILE_NOT_FOUND},
        {"the rename fails", {Call::rename, 1, Effect::fail, EXDEV}, FILE_NOT_FOUND},
        // Without the old file's permission bits the new one could be readable by others.
        {"the old permission bits cannot be carried over", {Call::fchmod, 1, Effect::fail, EPERM}, FILE_NOT_FOUND},
    };
    const IniParser ini = newDocument();
    iniTest::ScratchFolder expectedFolder;
    ASSERT_EQ(ini.save(expectedFolder.file("expected.ini")), SUCCESS);
    const std::string newBytes = iniTest::readBytes(expectedFolder.file("expected.ini"));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        iniTest::ScratchFolder folder;
        iniTest::writeBytes(folder.file("settings.ini"), oldBytes);
        faults::arm(c.fault);
        const LumoError result = ini.save(folder.file("settings.ini"));
        EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(iniTest::readBytes(folder.file("settings.ini")), c.expected == SUCCESS ? newBytes : oldBytes);
        EXPECT_EQ(folder.listing(), "settings.ini");
    }
}

// A save through a symbolic link replaces the file the link names; when the link cannot be read, nothing is saved.
TEST(IniSystemCallFault, SaveThroughALinkThatCannotBeReadChangesNothing) {
    const IniParser ini = newDocument();
    iniTest::ScratchFolder folder;
    iniTest::writeBytes(folder.file("settings.ini"), oldBytes);
    std::filesystem::create_symlink("settings.ini", folder.path() / "link.ini");
    faults::arm({Call::readlink, 1, Effect::fail, EIO});
    EXPECT_EQ(ini.save(folder.file("link.ini")), FILE_NOT_FOUND);
    EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
    EXPECT_EQ(iniTest::readBytes(folder.file("settings.ini")), oldBytes);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link.ini"));
    EXPECT_EQ(folder.listing(), "link.ini|settings.ini");
}

TEST(IniSystemCallFault, SaveSyncsTheNewFileBeforeTheRename) {
    const IniParser ini = newDocument();
    iniTest::ScratchFolder folder;
    iniTest::writeBytes(folder.file("settings.ini"), oldBytes);
    faults::record();
    ASSERT_EQ(ini.save(folder.file("settings.ini")), SUCCESS);
    faults::disarm();
    const std::vector<std::string> calls = faults::recorded();
    std::string all;
    for (const std::string& call : calls)
        all += call + "; ";
    // The new file is the one the text went to: the last write's descriptor.
    std::size_t lastWrite = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("write ", 0) == 0) lastWrite = i;
    ASSERT_NE(lastWrite, calls.size()) << all;
    const std::string descriptor = calls[lastWrite].substr(6);
    std::size_t sync = calls.size(), rename = calls.size();
    for (std::size_t i = lastWrite + 1; i < calls.size(); ++i) {
        if (sync == calls.size() && calls[i] == "fsync " + descriptor) sync = i;
        if (rename == calls.size() && calls[i] == "rename") rename = i;
    }
    ASSERT_NE(rename, calls.size()) << "no rename after the last write: " << all;
    EXPECT_LT(sync, rename) << "the new file is not synced before the rename: " << all;
}

TEST(IniSystemCallFault, LoadFailsWithoutChangeOrCarriesOn) {
    const FaultCase cases[] = {
        {"the read fails", {Call::read, 1, Effect::fail, EIO}, FILE_NOT_FOUND},
        {"a later read fails", {Call::read, 2, Effect::fail, EIO}, FILE_NOT_FOUND},
        {"a read is interrupted", {Call::read, 1, Effect::fail, EINTR}, SUCCESS},
        {"a read moves half its bytes", {Call::read, 1, Effect::partial, 0}, SUCCESS},
    };
    iniTest::ScratchFolder folder;
    std::string bytes = "[S]\nk=new\n";
    for (int i = 0; i < 200; ++i)
        bytes += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    iniTest::writeBytes(folder.file("settings.ini"), bytes);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        IniParser ini;
        ini.setValue("Before", "k", "kept");
        faults::arm(c.fault);
        const LumoError result = ini.load(folder.file("settings.ini"));
        EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        EXPECT_EQ(result, c.expected);
        std::string value;
        if (c.expected == SUCCESS) {
            EXPECT_EQ(ini.getValue("S", "key199", value), SUCCESS);
            EXPECT_EQ(value, "value 199");
            EXPECT_NE(ini.getValue("Before", "k", value), SUCCESS);
        } else {
            EXPECT_EQ(ini.getValue("Before", "k", value), SUCCESS);
            EXPECT_EQ(value, "kept");
            EXPECT_NE(ini.getValue("S", "k", value), SUCCESS);
        }
    }
}

} // namespace
