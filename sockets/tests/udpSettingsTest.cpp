// SPDX-License-Identifier: MIT
// UdpSocket settings: the packet size limit, the receive time-out and the send queue's limit.
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;

using UdpMaxPacketSize = UdpPair;

// Sends each payload as one frame and checks the limit at its exact value and one byte below. A
// refused packet must also leave the socket usable, so those cases go on to drain the rest of the
// frame and receive a small packet.
TEST_F(UdpMaxPacketSize, LimitOfExactlyThePayloadPassesOneByteLessIsRefused) {
    struct Case {
        const char* name;
        std::size_t payload;
        std::uint64_t limit;
        LumoError expected;
    };
    // The limit is compared with the payload, not the frame: 100 bytes pass a limit of 100
    // although the frame is 6 bytes longer. A limit of 0 switches the check off.
    const Case cases[] = {
        {"no limit", 50000, 0, SUCCESS},
        {"one datagram, exactly", 100, 100, SUCCESS},
        {"one datagram, one less", 100, 99, WRONG_PARAMETERS},
        {"two datagrams, exactly", 50000, 50000, SUCCESS},
        {"two datagrams, one less", 50000, 49999, WRONG_PARAMETERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        socket.setMaxPacketSize(c.limit);
        // A payload of 50000 gives a frame of 50006 bytes, sent as datagrams of 32768 and 17238
        // bytes; a payload of 100 fits in one.
        const std::string frame = peer::frameBytes(std::string(c.payload, 'u'));
        for (std::size_t at = 0; at < frame.size(); at += 32768)
            ASSERT_TRUE(peer::udpSend(remote, port, frame.substr(at, 32768)));
        UdpReceived received = receive();
        EXPECT_EQ(received.result, c.expected);
        if (c.expected == SUCCESS) {
            EXPECT_EQ(received.payload.size(), c.payload);
            continue;
        }
        // "before" is the initial value in UdpReceived, so this shows that a refusal leaves the
        // caller's string alone.
        EXPECT_EQ(received.payload, "before");
        // Nothing of the refused packet was kept: its second datagram starts no packet.
        if (frame.size() > 32768) {
            // This receive also takes the second datagram off the socket, so that the receive of
            // "ok" below does not meet it.
            EXPECT_EQ(receive().result, UNKNOWN);
        }
        // The sender's next packet within the limit comes through.
        ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("ok")));
        received = receive();
        EXPECT_EQ(received.result, SUCCESS);
        EXPECT_EQ(received.payload, "ok");
    }
}

TEST_F(UdpMaxPacketSize, ReceiveLoopSkipsARefusedPacket) {
    auto log = std::make_shared<PacketLog>();
    // With a limit of 4, "too long" (8 bytes) is refused and "fits" (4 bytes) just passes. The
    // first recorded call must therefore already be "fits": the refusal neither reaches the
    // callback nor ends the loop.
    socket.setMaxPacketSize(4);
    ASSERT_EQ(socket.receiveCallback(PacketLog::udpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("too long")));
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("fits")));
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, "fits");
    EXPECT_EQ(calls[0].result, SUCCESS);
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
}

using UdpReceiveTimeout = UdpPair;

TEST_F(UdpReceiveTimeout, TimeoutKeepsThePacketSoFar) {
    socket.setReceiveTimeout(100);
    // Nothing has been sent yet, so this is the time-out with no partial packet held.
    EXPECT_EQ(receive().result, TIMEOUT);
    const std::string sent(40000, 'k');
    const std::string frame = peer::frameBytes(sent);
    // The frame has 40006 bytes; this sends 32768 and holds back 7238, so the next receive times
    // out in mid-packet.
    ASSERT_TRUE(peer::udpSend(remote, port, frame.substr(0, 32768)));
    UdpReceived received = receive();
    EXPECT_EQ(received.result, TIMEOUT);
    EXPECT_EQ(received.payload, "before");
    ASSERT_TRUE(peer::udpSend(remote, port, frame.substr(32768)));
    // Success here depends on the first part having survived the time-out, since only the
    // remaining 7238 bytes were sent since.
    received = receive();
    ASSERT_EQ(received.result, SUCCESS);
    EXPECT_TRUE(received.payload == sent);
}

TEST_F(UdpReceiveTimeout, ReceiveLoopReportsTheTimeoutAndEnds) {
    auto log = std::make_shared<PacketLog>();
    socket.setReceiveTimeout(100);
    ASSERT_EQ(socket.receiveCallback(PacketLog::udpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("one")));
    const auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].payload, "one");
    EXPECT_EQ(calls[1].result, TIMEOUT);
    EXPECT_EQ(calls[1].payload, "");
    // The time-out was the loop's last callback, so a packet sent now must not add a third.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("after the end")));
    EXPECT_EQ(log->waitFor(3, 200).size(), 2u);
}

using UdpSendQueue = UdpPair;

TEST_F(UdpSendQueue, LimitOfExactlyTheFramePassesOneByteLessIsRefused) {
    const std::string payload(1000, 'q');
    // The 6 bytes are the frame's overhead, so a payload of 1000 counts as 1006 against the queue
    // limit.
    const std::uint64_t frame = payload.size() + 6;
    EXPECT_EQ(socket.queuedBytes(), 0u);
    socket.setSendQueueLimit(frame - 1);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), remotePort, payload), WRONG_PARAMETERS);
    // writeAsync() adds no framing, so the raw data is made 1006 bytes long to exceed the limit of
    // 1005 by the same single byte.
    EXPECT_EQ(socket.writeAsync(peer::loopback(), remotePort, std::string(static_cast<std::size_t>(frame), 'r')),
              WRONG_PARAMETERS);
    socket.setSendQueueLimit(frame);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), remotePort, payload), SUCCESS);
    std::string datagram;
    std::uint16_t from = 0;
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    EXPECT_EQ(datagram, peer::frameBytes(payload));
    // The datagram can arrive before the sender has lowered its count, so this polls for up to 100
    // × 10 ms, about a second.
    for (int wait = 0; wait < 100 && socket.queuedBytes() != 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(socket.queuedBytes(), 0u);
}

} // namespace
