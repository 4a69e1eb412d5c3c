// SPDX-License-Identifier: MIT
// What changes under a file while it arrives: the disk fills, or a file of its name appears. The file fails with the
// reason, nothing partial stays, what appeared is kept, and the next file is still taken.
#include "crc32.hpp"
#include "fileReceiver.hpp"
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using lumoUtils::tool::FileReceiver;
using lumoUtils::tool::FileReport;
using toolTest::binaryBytes;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::TempFolder;
using toolTest::writeFile;

std::string header(const std::string& name, const std::string& content) {
    return lumoUtils::tool::buildHeader({name, content.size(), lumoUtils::tool::crc32(content)});
}

// Feeds one whole file; its report.
std::optional<FileReport> deliver(FileReceiver& receiver, const std::string& name, const std::string& content) {
    EXPECT_FALSE(receiver.takePacket(header(name, content)));
    return receiver.takePacket(content);
}

TEST(ReceiverMidFile, AFileOfTheSameNameThatAppearsMeanwhileIsKept) {
    TempFolder folder;
    FileReceiver receiver(folder.path(), false);
    const std::string content = "the sent file";
    EXPECT_FALSE(receiver.takePacket(header("name", content)));
    writeFile(folder.path("name"), "made meanwhile");
    const auto report = receiver.takePacket(content);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->ok);
    EXPECT_NE(report->reason.find("file exists"), std::string::npos) << report->reason;
    EXPECT_EQ(readFile(folder.path("name")), "made meanwhile");
    EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"name"}) << "no temporary file";
    const auto next = deliver(receiver, "next", "x");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->ok) << next->reason;
}

// A tmpfs of 64 KiB in the test's folder (root only): a file accepted at its header meets a full disk in its data
// (sent in two packets, as over UDP).
TEST(ReceiverMidFile, ADiskThatFillsDuringTheDataFailsTheFileAndLeavesNothing) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs a POSIX system to mount a file system (not Wine)";
    TempFolder folder;
    const std::string mounted = folder.path("mounted");
    std::filesystem::create_directories(mounted);
    if (toolTest::system::shell("mount -t tmpfs -o size=64k lumo-test '" + mounted + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount)";
    const struct Unmount {
        std::string path;
        ~Unmount() { toolTest::system::shell("umount '" + path + "'"); }
    } unmount{mounted};
    {
        FileReceiver receiver(mounted, false);
        const std::string content = binaryBytes(48 * 1024);
        EXPECT_FALSE(receiver.takePacket(header("big", content)));
        // Another writer takes the space the header was accepted for.
        std::error_code failure;
        const auto space = std::filesystem::space(mounted, failure);
        writeFile(mounted + "/filler", std::string(static_cast<std::size_t>(space.available), 'f'));
        // The file fails at its first refused packet, not after the rest of its data has come for nothing.
        const auto report = receiver.takePacket(content.substr(0, content.size() / 2));
        ASSERT_TRUE(report) << "no answer until the whole file had come";
        EXPECT_FALSE(report->ok);
        EXPECT_NE(report->reason.find("cannot write"), std::string::npos) << report->reason;
        EXPECT_FALSE(receiver.takePacket(content.substr(content.size() / 2))) << "the rest was not skipped";
        EXPECT_EQ(listFolder(mounted), std::vector<std::string>{"filler"}) << "no partial or temporary file";
        std::filesystem::remove(mounted + "/filler");
        const auto next = deliver(receiver, "next", "fits now");
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->ok) << next->reason;
        EXPECT_EQ(readFile(mounted + "/next"), "fits now");
    }
}

} // namespace
