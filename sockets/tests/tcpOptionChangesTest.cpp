// SPDX-License-Identifier: MIT
// TCP options changed back and forth on an open connection: each change reaches the connection at once, in both
// directions, and a change made while Inactive only waits for the next connection.
#include "tcpPair.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lumoUtils;

using TcpOptionChanges = TcpPair;

TEST_F(TcpOptionChanges, EachChangeReachesTheOpenConnectionBothWays) {
    const auto option = [this](peer::TcpOption which) {
        return peer::tcpOptionOf(socket.getLocalPort(), socket.getRemotePort(), which);
    };
    if (option(peer::TcpOption::NO_DELAY) < 0) GTEST_SKIP() << "the library's socket cannot be found on this system";
    const struct {
        const char* what;
        bool keepAlive;
        bool noDelay;
    } steps[] = {
        {"keep-alive on, no-delay off", true, false},
        {"keep-alive off again, no-delay on again", false, true},
        {"both off", false, false},
        {"both on", true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        socket.setKeepAlive(step.keepAlive);
        socket.setNoDelay(step.noDelay);
        EXPECT_EQ(option(peer::TcpOption::KEEP_ALIVE), step.keepAlive ? 1 : 0);
        EXPECT_EQ(option(peer::TcpOption::NO_DELAY), step.noDelay ? 1 : 0);
    }
    // Changed while Inactive: nothing to apply them to, and the next connection starts with them.
    socket.close();
    socket.setKeepAlive(false);
    socket.setNoDelay(false);
    TearDown();
    SetUp();
    EXPECT_EQ(option(peer::TcpOption::KEEP_ALIVE), 0);
    EXPECT_EQ(option(peer::TcpOption::NO_DELAY), 0);
}

} // namespace
