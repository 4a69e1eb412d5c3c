// SPDX-License-Identifier: MIT
// An input larger than any 32-bit length streams through pack and unpack in pipes, in bounded memory. Its own
// program, so the largest child process it measures is one of this test's. The 5 GiB come from /dev/zero rather
// than a sparse file, whose holes the system would read into 5 GiB of page cache on a shared machine.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

namespace {

using toolTest::readFile;
using toolTest::TempFolder;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

TEST(LumoPackLarge, FiveGibibytesStreamThroughAPipeInBoundedMemory) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs a POSIX shell with pipes (not Wine)";
    if (LUMO_TOOL_SANITIZED) GTEST_SKIP() << "5 GiB through a sanitized build takes minutes";
    TempFolder folder;
    const std::string lumo = quoted(toolTest::system::programPath());
    const std::string line = "head -c " + std::to_string(5ull << 30) + " /dev/zero | " + lumo + " pack -T 2 - | " +
                             lumo + " unpack -T 2 -v - -o /dev/null 2>" + quoted(folder.path("err"));
    ASSERT_EQ(toolTest::system::shell(line), 0) << readFile(folder.path("err"));
    // unpack checked every block's CRC and the whole one; its summary shows the length.
    EXPECT_NE(readFile(folder.path("err")).find("\xE2\x86\x92 5,368,709,120 bytes"), std::string::npos)
        << readFile(folder.path("err"));
    // (threads + 2) x 2 x 2^20 + 32 MiB for two threads, against 5 GiB of data.
    const long boundKib = (2 + 2) * 2 * 1024 + 32 * 1024;
    EXPECT_LE(toolTest::system::largestChildKib(), boundKib);
    EXPECT_GT(toolTest::system::largestChildKib(), 0);
}

} // namespace
