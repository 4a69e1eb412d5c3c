// SPDX-License-Identifier: MIT
// The receive and send calls of a TCP connection made to fail, to stop short or to report that they would block,
// through interposed calls (POSIX): each failure reaches the caller as its translated error, one that moved no
// byte leaves the stream usable, and a call cut short loses nothing.
#include "peer.hpp"
#include "systemCallFaults.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using namespace lumoUtils;
namespace faults = lumoTest::faults;

// One injected failure of the call, the connection's time-out for the direction under test, and the result.
struct CallCase {
    const char* what;
    faults::Effect effect;
    int error;
    std::uint32_t timeoutMs;
    LumoError expected;
};

using TcpReceiveCallFault = TcpPair;

// A frame waits whole before the receive; the first recv of the receive fails (or takes half). The bytes stay in
// the system, so a receive after a failure gets the frame.
TEST_F(TcpReceiveCallFault, EachFailureGivesItsErrorAndLeavesTheFrameForTheNextReceive) {
    const CallCase cases[] = {
        {"would block on a socket without time-out: tried again", faults::Effect::fail, EAGAIN, 0, SUCCESS},
        {"would block under a time-out", faults::Effect::fail, EAGAIN, 2000, TIMEOUT},
        {"timed out", faults::Effect::fail, ETIMEDOUT, 0, TIMEOUT},
        {"reset", faults::Effect::fail, ECONNRESET, 0, NOT_READY},
        {"input/output error", faults::Effect::fail, EIO, 0, UNKNOWN},
        {"half the bytes", faults::Effect::partial, 0, 0, SUCCESS},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string payload = "frame " + std::to_string(n++) + std::string(300, 'p');
        ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes(payload)));
        pause();
        socket.setReceiveTimeout(c.timeoutMs);
        std::string received;
        faults::arm({faults::Call::recv, 1, c.effect, c.error});
        const LumoError result = receive(received);
        EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        EXPECT_EQ(result, c.expected);
        if (result != SUCCESS) {
            socket.setReceiveTimeout(0);
            received.clear();
            ASSERT_EQ(receive(received), SUCCESS);
        }
        EXPECT_EQ(received, payload);
    }
}

// A frame that comes in two pieces: the receive that waits for the second piece is told it would block, on a socket
// without time-out, and waits on; the frame comes whole.
TEST_F(TcpReceiveCallFault, AWouldBlockInTheMiddleOfAFrameWaitsOn) {
    const std::string payload(5000, 'm');
    const std::string frame = peer::frameBytes(payload);
    ASSERT_TRUE(peer::sendAll(remote, frame.substr(0, 1000)));
    faults::arm({faults::Call::recv, 2, faults::Effect::fail, EAGAIN});
    std::string received;
    LumoError result = UNKNOWN;
    const bool inTime = peer::finishesWithin(
        5000,
        [&] {
            std::thread rest([&] {
                pause();
                (void)peer::sendAll(remote, frame.substr(1000));
            });
            result = socket.receivePacket(received);
            rest.join();
        },
        [&] { socket.close(); });
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
    EXPECT_EQ(result, SUCCESS);
    EXPECT_TRUE(received == payload) << received.size() << " bytes";
}

using TcpSendCallFault = TcpPair;

// The one send call of a frame fails, stops after half, or is interrupted. A failure that sent nothing gives its
// error and leaves the stream usable: the next frame reaches the peer as the first bytes after the last good one.
TEST_F(TcpSendCallFault, EachFailureGivesItsErrorAndAFailureBeforeAnyByteKeepsTheStream) {
    const CallCase cases[] = {
        {"interrupted: tried again", faults::Effect::fail, EINTR, 0, SUCCESS},
        {"half the bytes: the rest sent", faults::Effect::partial, 0, 0, SUCCESS},
        {"would block under a time-out", faults::Effect::fail, EAGAIN, 2000, TIMEOUT},
        {"reset", faults::Effect::fail, ECONNRESET, 0, NOT_READY},
        {"host unreachable", faults::Effect::fail, EHOSTUNREACH, 0, CONNECTION_FAILED},
        {"no buffers", faults::Effect::fail, ENOBUFS, 2000, UNKNOWN},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string payload = "frame " + std::to_string(n++) + std::string(3000, 's');
        socket.setSendTimeout(c.timeoutMs);
        faults::arm({faults::Call::sendmsg, 1, c.effect, c.error});
        EXPECT_EQ(socket.writePacket(payload), c.expected);
        EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        socket.setSendTimeout(0);
        const std::string next = "next " + std::to_string(n);
        ASSERT_EQ(socket.writePacket(next), SUCCESS);
        const std::string expected =
            (c.expected == SUCCESS ? peer::frameBytes(payload) : std::string()) + peer::frameBytes(next);
        EXPECT_EQ(peer::receiveExactly(remote, expected.size()), expected);
    }
}

} // namespace
