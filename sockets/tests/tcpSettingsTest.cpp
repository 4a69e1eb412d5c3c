// SPDX-License-Identifier: MIT
// TcpSocket settings: the packet size limit, the receive and send time-outs, no-delay and keep-alive, and the send
// queue's limit.
#include "connectionLog.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

// The first five bytes of a frame: the start marker and the announced length.
std::string header(std::uint32_t length) {
    return peer::frameBytes("").substr(0, 1) + std::string{static_cast<char>(length >> 24),
                                                           static_cast<char>(length >> 16),
                                                           static_cast<char>(length >> 8), static_cast<char>(length)};
}

using TcpMaxPacketSize = TcpPair;

// Small frames are taken from the staging area whole, large ones put together piece by piece; the limit holds for
// both, and for a frame whose header comes in two pieces.
TEST_F(TcpMaxPacketSize, LimitOfExactlyThePayloadPassesOneByteLessIsRefused) {
    struct Case {
        const char* name;
        std::size_t payload;
        std::uint64_t limit;
        bool split; // the header arrives in two pieces
        LumoError expected;
    };
    const Case cases[] = {
        {"no limit", 100000, 0, false, SUCCESS},
        {"small, exactly", 10, 10, false, SUCCESS},
        {"small, one less", 10, 9, false, WRONG_PARAMETERS},
        {"large, exactly", 100000, 100000, false, SUCCESS},
        {"large, one less", 100000, 99999, false, WRONG_PARAMETERS},
        {"split header, one less", 5000, 4999, true, WRONG_PARAMETERS},
        {"empty payload, limit 1", 0, 1, false, SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        socket.setMaxPacketSize(c.limit);
        const std::string frame = peer::frameBytes(std::string(c.payload, 'm'));
        if (c.split) {
            ASSERT_TRUE(peer::sendAll(remote, frame.substr(0, 3)));
            pause();
            ASSERT_TRUE(peer::sendAll(remote, frame.substr(3)));
        } else {
            ASSERT_TRUE(peer::sendAll(remote, frame + peer::frameBytes("next")));
        }
        std::string payload = "before";
        EXPECT_EQ(receive(payload), c.expected);
        if (c.expected == SUCCESS) {
            EXPECT_EQ(payload.size(), c.payload);
            continue;
        }
        EXPECT_EQ(payload, "before");
        // The stream cannot be found again after a refused frame: the connection is shut down.
        EXPECT_EQ(receive(payload), NOT_CONNECTED);
        EXPECT_EQ(socket.writePacket(std::string("x")), NOT_CONNECTED);
        EXPECT_EQ(peer::receiveUntilClosed(remote, 2000), "");
    }
}

TEST_F(TcpMaxPacketSize, HugeAnnouncementIsRefusedAtItsHeader) {
    socket.setMaxPacketSize(1 << 20);
    // Only the header: the refusal cannot wait for the payload.
    ASSERT_TRUE(peer::sendAll(remote, header(0xFFFFFFFFu)));
    std::string payload;
    EXPECT_EQ(receive(payload, 2000), WRONG_PARAMETERS);
}

TEST_F(TcpMaxPacketSize, ReceiveLoopEndsWithTheRefusal) {
    auto log = std::make_shared<PacketLog>();
    socket.setMaxPacketSize(4);
    ASSERT_EQ(socket.receiveCallback(PacketLog::tcpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("fits") + peer::frameBytes("too long")));
    const auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].payload, "fits");
    EXPECT_EQ(calls[1].payload, "");
    EXPECT_EQ(calls[1].result, WRONG_PARAMETERS);
    EXPECT_EQ(log->waitFor(3, 200).size(), 2u);
}

using TcpReceiveTimeout = TcpPair;

// What arrived before the time-out stays: the next call completes the frame, small or put together in pieces.
TEST_F(TcpReceiveTimeout, TimeoutKeepsTheFrameSoFar) {
    for (const std::size_t size : {std::size_t{20}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        socket.setReceiveTimeout(100);
        const std::string sent(size, 't');
        const std::string frame = peer::frameBytes(sent);
        std::string payload = "before";
        EXPECT_EQ(receive(payload), TIMEOUT) << "nothing at all arrived";
        ASSERT_TRUE(peer::sendAll(remote, frame.substr(0, frame.size() / 2)));
        EXPECT_EQ(receive(payload), TIMEOUT);
        EXPECT_EQ(payload, "before");
        ASSERT_TRUE(peer::sendAll(remote, frame.substr(frame.size() / 2)));
        ASSERT_EQ(receive(payload), SUCCESS);
        EXPECT_TRUE(payload == sent);
        // Back to waiting without a limit.
        socket.setReceiveTimeout(0);
        std::thread late([this] {
            pause();
            pause();
            peer::sendAll(remote, peer::frameBytes("late"));
        });
        EXPECT_EQ(receive(payload), SUCCESS);
        EXPECT_EQ(payload, "late");
        late.join();
    }
}

TEST_F(TcpReceiveTimeout, ReceiveLoopReportsTheTimeoutAndEnds) {
    auto log = std::make_shared<PacketLog>();
    socket.setReceiveTimeout(100);
    ASSERT_EQ(socket.receiveCallback(PacketLog::tcpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("one")));
    const auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].payload, "one");
    EXPECT_EQ(calls[1].result, TIMEOUT);
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("after the end")));
    EXPECT_EQ(log->waitFor(3, 200).size(), 2u);
    // The connection is still there for the application to use or close.
    std::string payload;
    EXPECT_EQ(receive(payload), SUCCESS);
    EXPECT_EQ(payload, "after the end");
}

using TcpSendTimeout = TcpPair;

TEST_F(TcpSendTimeout, PeerThatTakesNothingTimesOutAndTheCutStreamIsShutDown) {
    socket.setSendTimeout(200);
    // The peer reads nothing: the socket buffers fill, and the rest of the frame cannot go.
    const std::string big(64 << 20, 's');
    LumoError result = SUCCESS;
    EXPECT_TRUE(peer::finishesWithin(
        20000, [&] { result = socket.writePacket(big); }, [&] { socket.close(); }));
    EXPECT_EQ(result, TIMEOUT);
    EXPECT_EQ(socket.write(std::string("more")), NOT_CONNECTED);
}

using TcpSendTimeoutDestruction = TcpHeapPair;

TEST_F(TcpSendTimeoutDestruction, DestructionGivesUpOnAPeerThatTakesNothing) {
    socket->setSendTimeout(200);
    const std::string payload(1 << 20, 'd');
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(socket->writePacketAsync(payload), SUCCESS);
    // Without the time-out this would wait for the peer for ever; closing the peer ends the test either way.
    EXPECT_TRUE(peer::finishesWithin(
        20000, [&] { socket.reset(); }, [&] { peer::close(remote); }));
}

using TcpOptions = TcpPair;

TEST_F(TcpOptions, NoDelayIsOnByDefaultAndKeepAliveOff) {
    const auto option = [this](peer::TcpOption which) {
        return peer::tcpOptionOf(socket.getLocalPort(), socket.getRemotePort(), which);
    };
    if (option(peer::TcpOption::NO_DELAY) < 0) GTEST_SKIP() << "the library's socket cannot be found on this system";
    EXPECT_EQ(option(peer::TcpOption::NO_DELAY), 1);
    EXPECT_EQ(option(peer::TcpOption::KEEP_ALIVE), 0);
    socket.setNoDelay(false);
    socket.setKeepAlive(true);
    EXPECT_EQ(option(peer::TcpOption::NO_DELAY), 0);
    EXPECT_EQ(option(peer::TcpOption::KEEP_ALIVE), 1);
    // Every later connection of the object gets them too.
    TearDown();
    SetUp();
    EXPECT_EQ(option(peer::TcpOption::NO_DELAY), 0);
    EXPECT_EQ(option(peer::TcpOption::KEEP_ALIVE), 1);
}

TEST(TcpOptionsState, AcceptedConnectionStartsWithTheListenersSettings) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    listener.setKeepAlive(true);
    listener.setMaxPacketSize(3);
    const std::uint16_t port = peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    TcpSocket* accepted = calls[0].first;
    ASSERT_NE(accepted, nullptr);
    const int noDelay =
        peer::tcpOptionOf(accepted->getLocalPort(), accepted->getRemotePort(), peer::TcpOption::NO_DELAY);
    if (noDelay >= 0) {
        EXPECT_EQ(noDelay, 1);
        EXPECT_EQ(peer::tcpOptionOf(accepted->getLocalPort(), accepted->getRemotePort(), peer::TcpOption::KEEP_ALIVE),
                  1);
    }
    ASSERT_EQ(client.writePacket(std::string("four")), SUCCESS);
    std::string payload;
    EXPECT_EQ(accepted->receivePacket(payload), WRONG_PARAMETERS);
    listener.close();
}

using TcpSendQueue = TcpPair;

TEST_F(TcpSendQueue, LimitOfExactlyTheFramePassesOneByteLessIsRefused) {
    const std::string payload(10000, 'l');
    const std::uint64_t frame = payload.size() + 6;
    EXPECT_EQ(socket.queuedBytes(), 0u);
    socket.setSendQueueLimit(frame - 1);
    EXPECT_EQ(socket.writePacketAsync(payload), WRONG_PARAMETERS) << "larger than the limit on its own";
    EXPECT_EQ(socket.writeAsync(std::string(static_cast<std::size_t>(frame), 'r')), WRONG_PARAMETERS);
    socket.setSendQueueLimit(frame);
    EXPECT_EQ(socket.writePacketAsync(payload), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, static_cast<std::size_t>(frame)), peer::frameBytes(payload));
    // The packet counts until the worker's send has returned, a moment after the peer has it.
    for (int wait = 0; wait < 200 && socket.queuedBytes() != 0; ++wait)
        pause();
    EXPECT_EQ(socket.writeAsync(std::string(static_cast<std::size_t>(frame), 'r')), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, static_cast<std::size_t>(frame)).size(), frame);
}

TEST_F(TcpSendQueue, FullQueueRefusesUntilThePeerTakesItsBytes) {
    // The peer reads nothing at first: the worker's batch stays unwritten and counts.
    socket.setSendQueueLimit(64 << 20);
    const std::string payload(1 << 20, 'f');
    int queued = 0;
    LumoError result = SUCCESS;
    while (queued < 200 && (result = socket.writePacketAsync(payload)) == SUCCESS)
        ++queued;
    EXPECT_EQ(result, IN_PROGRESS) << "the limit let more than 64 MiB be queued";
    EXPECT_LE(socket.queuedBytes(), std::uint64_t{64} << 20);
    EXPECT_GT(socket.queuedBytes(), std::uint64_t{60} << 20);
    const std::size_t expected = static_cast<std::size_t>(queued) * (payload.size() + 6);
    EXPECT_EQ(peer::receiveExactly(remote, expected, 20000).size(), expected);
    for (int wait = 0; wait < 200 && socket.queuedBytes() != 0; ++wait)
        pause();
    EXPECT_EQ(socket.queuedBytes(), 0u);
    EXPECT_EQ(socket.writePacketAsync(payload), SUCCESS);
}

} // namespace
