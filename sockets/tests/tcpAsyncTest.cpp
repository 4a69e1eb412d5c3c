// SPDX-License-Identifier: MIT
// TcpSocket queued sends and the receive callback loop.
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

// Reduces a delivery to payload and result, so one EXPECT_EQ checks both and a failure prints them
// together.
std::pair<std::string, LumoError> call(const Delivery& delivery) {
    return {delivery.payload, delivery.result};
}

using TcpAsync = TcpPair;

// A frame adds six bytes to its payload, which starts at offset 5, so three payload bytes arrive
// as nine. Raw bytes arrive with nothing added. Each send is read off before the next one is
// queued, so the order of packets and raw data plays no part here.
TEST_F(TcpAsync, QueuedPacketAndRawBytesGoOutUnchanged) {
    ASSERT_EQ(socket.writePacketAsync(std::string("abc")), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 9), peer::frameBytes("abc"));
    const std::vector<std::uint8_t> vectorPayload{1, 2, 3};
    ASSERT_EQ(socket.writePacketAsync(vectorPayload), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 9), peer::frameBytes(std::string("\x01\x02\x03")));
    ASSERT_EQ(socket.writeAsync(std::string("raw", 3)), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 3), "raw");
}

TEST_F(TcpAsync, CallerMayOverwriteItsBufferAtOnce) {
    char data[4] = {'o', 'l', 'd', '!'};
    ASSERT_EQ(socket.writeAsync(data, sizeof(data)), SUCCESS);
    ASSERT_EQ(socket.writePacketAsync(data, sizeof(data)), SUCCESS);
    // Both sends have returned but may not have reached the wire yet. If the queue held only a
    // pointer to data, the peer would see "new!" instead of "old!". The 14 bytes read below are 4
    // raw bytes plus a frame of 4 + 6.
    data[0] = 'n';
    data[1] = 'e';
    data[2] = 'w';
    // Packets leave before raw data queued in the same pass, so either order can arrive.
    const std::string received = peer::receiveExactly(remote, 14);
    EXPECT_TRUE(received == peer::frameBytes("old!") + "old!" || received == "old!" + peer::frameBytes("old!"))
        << received;
}

// The whole stream is compared at once, so a lost, repeated or swapped packet shows up as a
// mismatch.
TEST_F(TcpAsync, HundredPacketsArriveInOrder) {
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(socket.writePacketAsync("packet " + std::to_string(i)), SUCCESS);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += peer::frameBytes("packet " + std::to_string(i));
    EXPECT_EQ(peer::receiveExactly(remote, expected.size()), expected);
}

TEST_F(TcpAsync, OversizedPacketIsRefusedAndNothingIsQueued) {
    const char byte = 'x';
    // 0x100000000 is one more than the frame's four length bytes can express. Only one byte stands
    // behind the pointer, so the size has to be refused before the payload is read.
    EXPECT_EQ(socket.writePacketAsync(&byte, 0x100000000ull), WRONG_PARAMETERS);
    EXPECT_FALSE(peer::readable(remote, 100));
}

TEST_F(TcpAsync, SendsAfterThePeerLeftAreNotReported) {
    peer::close(remote);
    remote = peer::none;
    // SUCCESS from a queued send means accepted for sending, not delivered. The loop repeats
    // because TCP often reports a departed peer only on a later send, and even then the callers
    // must still get SUCCESS.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(socket.writeAsync(std::string(512, 'x')), SUCCESS);
        EXPECT_EQ(socket.writePacketAsync(std::string(512, 'y')), SUCCESS);
    }
}

// Covers each pointer, string and vector overload on a socket that was never connected. The flag
// shows that the refused callback is not invoked with an error either.
TEST(TcpAsyncState, QueuedWritesAndCallbackNeedAConnection) {
    TcpSocket socket;
    bool called = false;
    EXPECT_EQ(socket.writeAsync("x", 1), NOT_READY);
    EXPECT_EQ(socket.writeAsync(std::string("x")), NOT_READY);
    EXPECT_EQ(socket.writeAsync(std::vector<std::uint8_t>{1}), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync("x", 1), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync(std::string("x")), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync(std::vector<std::uint8_t>{1}), NOT_READY);
    EXPECT_EQ(socket.receiveCallback([&](std::vector<std::uint8_t>, TcpSocket*, LumoError) { called = true; }),
              NOT_READY);
    EXPECT_FALSE(called);
}

TEST(TcpAsyncState, DestructionSendsWhatWasQueued) {
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    std::string expectedPackets;
    std::string expectedRaw;
    peer::Handle remote = peer::none;
    {
        // The socket lives only in this block. Its destructor runs before the peer reads anything,
        // so whatever is still queued then has to be sent by the destructor.
        TcpSocket socket;
        ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
        remote = peer::tcpAccept(listener);
        ASSERT_NE(remote, peer::none);
        // Each payload is 1000 bytes of a single letter, giving frames of exactly 1006 bytes, and
        // the raw pieces run from "r0" to "r49". Neither contains the '|' marker, which lets the
        // mixed stream be split again below.
        for (int i = 0; i < 50; ++i) {
            const std::string payload(1000, static_cast<char>('a' + i % 26));
            ASSERT_EQ(socket.writePacketAsync(payload), SUCCESS);
            ASSERT_EQ(socket.writeAsync("r" + std::to_string(i)), SUCCESS);
            expectedPackets += peer::frameBytes(payload);
            expectedRaw += "r" + std::to_string(i);
        }
    }
    const std::string received = peer::receiveUntilClosed(remote);
    // Packets and raw data are each in order; how the two interleave depends on the worker's passes.
    std::string packets;
    std::string raw;
    std::size_t at = 0;
    while (at < received.size()) {
        // The marker is looked for only where the previous piece ended. A '|' there starts a
        // frame, since raw text holds just 'r' and digits. A frame cut short at the end of the
        // stream falls through to raw, and both comparisons then fail.
        if (received[at] == '|' && at + 1006 <= received.size()) {
            packets += received.substr(at, 1006);
            at += 1006;
        } else {
            raw += received[at++];
        }
    }
    EXPECT_EQ(packets, expectedPackets);
    EXPECT_EQ(raw, expectedRaw);
    peer::close(remote);
    peer::close(listener);
}

// Packets queued for a peer that reads nothing belong to that connection: close() drops them, and none of them
// reaches the server the object connects to next.
TEST(TcpAsyncState, QueuedDataNeverReachesTheNextConnection) {
    std::uint16_t firstPort = 0;
    std::uint16_t secondPort = 0;
    const peer::Handle first = peer::tcpListen(firstPort);
    const peer::Handle second = peer::tcpListen(secondPort);
    ASSERT_NE(first, peer::none);
    ASSERT_NE(second, peer::none);
    TcpSocket socket;
    ASSERT_EQ(socket.connect(peer::loopback(), firstPort, 2000), SUCCESS);
    const peer::Handle stalled = peer::tcpAccept(first);
    ASSERT_NE(stalled, peer::none);
    const std::string payload(100, 'q');
    for (int i = 0; i < 300000; ++i)
        ASSERT_EQ(socket.writePacketAsync(payload), SUCCESS);
    // The worker is stuck in a send to the peer that does not read.
    ASSERT_TRUE(peer::readable(stalled, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket.close();
    ASSERT_EQ(socket.connect(peer::loopback(), secondPort, 2000), SUCCESS);
    const peer::Handle next = peer::tcpAccept(second);
    ASSERT_NE(next, peer::none);
    ASSERT_EQ(socket.writePacket(std::string("fresh")), SUCCESS);
    const std::string expected = peer::frameBytes("fresh");
    const std::string received = peer::receiveExactly(next, expected.size(), 2000);
    EXPECT_EQ(received, expected) << "queued packets of the first connection reached the second";
    EXPECT_FALSE(peer::readable(next, 300)) << "more than the one packet arrived";
    socket.close();
    for (const peer::Handle handle : {stalled, next, first, second})
        peer::close(handle);
}

class TcpCallback : public TcpPair, public ::testing::WithParamInterface<LoopKind> {
protected:
    void SetUp() override {
        LUMO_REQUIRE_LOOP_KIND(GetParam());
        TcpPair::SetUp();
    }
    LumoError start(TcpSocket& on, TcpSocket::PacketCallback callback) {
        return startReceiving(GetParam(), on, std::move(callback));
    }
};

TEST_P(TcpCallback, PacketsInOrderOnOneThreadThenPeerClose) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::tcpRecorder(log)), SUCCESS);
    peer::sendAll(remote, peer::frameBytes("P1") + peer::frameBytes("P2"));
    pause();
    peer::sendAll(remote, peer::frameBytes("P3"));
    ASSERT_EQ(log->waitFor(3).size(), 3u);
    peer::close(remote);
    remote = peer::none;
    const auto calls = log->waitFor(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(call(calls[0]), std::make_pair(std::string("P1"), SUCCESS));
    EXPECT_EQ(call(calls[1]), std::make_pair(std::string("P2"), SUCCESS));
    EXPECT_EQ(call(calls[2]), std::make_pair(std::string("P3"), SUCCESS));
    EXPECT_EQ(call(calls[3]), std::make_pair(std::string(), NOT_CONNECTED));
    EXPECT_EQ(log->waitFor(5, 200).size(), 4u);
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_TRUE(onLoopThreads(GetParam(), log->threads.size()));
    EXPECT_EQ(log->threads.count(std::this_thread::get_id()), 0u);
}

TEST_P(TcpCallback, MalformedFrameEndsTheLoopWithUnknown) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::tcpRecorder(log)), SUCCESS);
    peer::sendAll(remote, "no marker");
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(call(calls[0]), std::make_pair(std::string(), UNKNOWN));
    // The loop has ended: a later packet is not delivered, but a new loop gets it.
    peer::sendAll(remote, peer::frameBytes("later"));
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
    ASSERT_EQ(start(socket, PacketLog::tcpRecorder(log)), SUCCESS);
    const auto more = log->waitFor(2);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(call(more[1]), std::make_pair(std::string("later"), SUCCESS));
}

TEST_P(TcpCallback, CloseWhileWaitingDeliversOneLastErrorAndWaits) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::tcpRecorder(log)), SUCCESS);
    // One packet first, so the loop is known to be running (and then back in its receive) when close() comes.
    peer::sendAll(remote, peer::frameBytes("first"));
    ASSERT_EQ(log->waitFor(1).size(), 1u);
    pause();
    socket.close();
    // close() has joined the loop: its last call is already there.
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->calls.size(), 2u);
    EXPECT_EQ(log->calls[1].payload, "");
    // The object's own close() ended the receive, not the peer.
    EXPECT_EQ(log->calls[1].result, NOT_READY);
}

TEST_P(TcpCallback, CloseFromInsideTheCallbackDoesNotWaitForItself) {
    auto log = std::make_shared<PacketLog>();
    LumoError nested = SUCCESS;
    // Already waiting, so the callback runs at once, while receiveCallback() may still be returning.
    peer::sendAll(remote, peer::frameBytes("only") + peer::frameBytes("never"));
    pause();
    ASSERT_EQ(start(socket,
                    [this, log, &nested](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
                        nested = start(*self, [](std::vector<std::uint8_t>, TcpSocket*, LumoError) {});
                        self->close();
                        log->record(payload, std::string(), 0, result);
                    }),
              SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(call(calls[0]), std::make_pair(std::string("only"), SUCCESS));
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
    EXPECT_EQ(nested, INVALID_USAGE);
    EXPECT_EQ(peer::receiveUntilClosed(remote, 2000), "");
    // The ended loop's thread is joined by the next close() (or the destructor).
    socket.close();
}

TEST_P(TcpCallback, EmptyCallbackIsRefused) {
    EXPECT_EQ(start(socket, TcpSocket::PacketCallback()), WRONG_PARAMETERS);
}

TEST_P(TcpCallback, CallbackMayWriteBack) {
    ASSERT_EQ(start(socket,
                    [](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
                        if (result == SUCCESS)
                            (void)self->writePacketAsync("re:" + std::string(payload.begin(), payload.end()));
                    }),
              SUCCESS);
    peer::sendAll(remote, peer::frameBytes("ping"));
    EXPECT_EQ(peer::receiveExactly(remote, 13), peer::frameBytes("re:ping"));
}

LUMO_BOTH_LOOP_KINDS(TcpCallback);

} // namespace
