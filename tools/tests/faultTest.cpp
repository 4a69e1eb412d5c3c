// SPDX-License-Identifier: MIT
// Injected faults: a full or read-only file system under lumo serve and lumo pack. Each one must be refused
// cleanly, leave nothing partial behind, and leave the server serving.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using toolTest::Background;
using toolTest::binaryBytes;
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
        if (!toolTest::system::hasSignals()) {
            skipReason = "needs a POSIX system to mount a file system (not Wine)";
            return false;
        }
        mountPoint = folder.path("mounted");
        std::filesystem::create_directories(mountPoint);
        if (toolTest::system::shell("mount -t tmpfs -o " + options + " lumo-test '" + mountPoint + "' 2>/dev/null") !=
            0) {
            skipReason = "cannot mount a tmpfs here (needs root and mount)";
            return false;
        }
        mounted = true;
        return true;
    }
    void TearDown() override {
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
    Background server(folder, {"serve", "--port", "0", "--dir", mountPoint, "--idle", "2"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    for (const char* name : {"a", "b"}) {
        const auto refused = runLumo(folder, {"send", "127.0.0.1", std::to_string(port), folder.path(name)});
        EXPECT_EQ(refused.status, 1) << name;
        EXPECT_NE(refused.err.find("refused: cannot create a file"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(server.wait().status, 1);
    EXPECT_TRUE(listFolder(mountPoint).empty());
}

TEST_F(SmallFileSystem, PackIntoAFullLocationLeavesNoPartialOutput) {
    if (!mount("size=16k")) GTEST_SKIP() << skipReason;
    writeFile(folder.path("big"), binaryBytes(64 * 1024));
    const auto run = runLumo(folder, {"pack", folder.path("big"), "--output", mountPoint + "/big.lumo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("lumo: pack: cannot write"), std::string::npos) << run.err;
    EXPECT_TRUE(listFolder(mountPoint).empty());
}

} // namespace
