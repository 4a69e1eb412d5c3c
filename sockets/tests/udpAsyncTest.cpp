// SPDX-License-Identifier: MIT
// UdpSocket queued sends and the receive callback loop.
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::UdpSocket;

using UdpAsync = UdpPair;

TEST_F(UdpAsync, QueuedPacketReachesALibraryPeerWithItsSender) {
    UdpSocket receiver;
    ASSERT_EQ(receiver.bind(0), SUCCESS);
    ASSERT_EQ(socket.writePacketAsync(peer::loopback(), receiver.getLocalPort(), std::string("abc")), SUCCESS);
    std::string payload;
    std::string senderIP;
    std::uint16_t senderPort = 0;
    // The receive blocks, so it runs under a 5000 ms limit; the second function closes the
    // receiver, which ends a receive whose packet never came.
    ASSERT_TRUE(peer::finishesWithin(
        5000, [&] { EXPECT_EQ(receiver.receivePacket(payload, senderIP, senderPort), SUCCESS); },
        [&] { receiver.close(); }));
    EXPECT_EQ(payload, "abc");
    EXPECT_EQ(senderIP, "127.0.0.1");
    // A queued packet has to leave through the bound socket itself, so that the receiver sees a
    // port it can answer to.
    EXPECT_EQ(senderPort, port);
}

TEST_F(UdpAsync, HundredPacketsInOrderAndBuffersMayBeReused) {
    char data[3] = {'o', 'l', 'd'};
    ASSERT_EQ(socket.writeAsync(peer::loopback(), remotePort, data, sizeof(data)), SUCCESS);
    // Overwritten as soon as writeAsync() returns, when the datagram may not have left yet.
    // Reading "old" below shows that the call does not depend on the caller's buffer afterwards.
    data[0] = 'n';
    std::string datagram;
    std::uint16_t from = 0;
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    EXPECT_EQ(datagram, "old");

    // All hundred are queued before the first is read. UDP itself promises neither delivery nor
    // order, so the check relies on loopback keeping both for these short datagrams.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(socket.writePacketAsync(peer::loopback(), remotePort, "packet " + std::to_string(i)), SUCCESS);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(peer::udpReceive(remote, datagram, from)) << i;
        EXPECT_EQ(datagram, peer::frameBytes("packet " + std::to_string(i)));
    }
}

// Covers the pointer, string and vector forms of both the raw and the framed write, so that none
// of them queues data on a socket that was never bound.
TEST(UdpAsyncState, QueuedWritesNeedABoundSocket) {
    UdpSocket socket;
    EXPECT_EQ(socket.writeAsync(peer::loopback(), 9, "x", 1), NOT_READY);
    EXPECT_EQ(socket.writeAsync(peer::loopback(), 9, std::string("x")), NOT_READY);
    EXPECT_EQ(socket.writeAsync(peer::loopback(), 9, std::vector<std::uint8_t>{1}), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), 9, "x", 1), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), 9, std::string("x")), NOT_READY);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), 9, std::vector<std::uint8_t>{1}), NOT_READY);
}

TEST(UdpAsyncState, DestructionSendsWhatWasQueued) {
    std::uint16_t remotePort = 0;
    const peer::Handle remote = peer::udpBind(remotePort);
    ASSERT_NE(remote, peer::none);
    {
        // The scope ends right after the packet is queued, so it may still be waiting when the
        // destructor runs. The remote handle lives outside the scope and is read only after the
        // object is gone.
        UdpSocket socket;
        ASSERT_EQ(socket.bind(0), SUCCESS);
        ASSERT_EQ(socket.writePacketAsync(peer::loopback(), remotePort, std::string("last words")), SUCCESS);
    }
    std::string datagram;
    std::uint16_t from = 0;
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    EXPECT_EQ(datagram, peer::frameBytes("last words"));
    peer::close(remote);
}

TEST(UdpAsyncState, CallbackOnAnUnboundSocketIsNeverCalled) {
    auto log = std::make_shared<PacketLog>();
    UdpSocket socket;
    EXPECT_EQ(socket.receiveCallback(PacketLog::udpRecorder(log)), SUCCESS);
    // Registering without a bound socket succeeds, yet not even a last error call may follow
    // within 100 ms.
    EXPECT_TRUE(log->waitFor(1, 100).empty());
    // An empty callback is refused on the same unbound socket that has just accepted a real one.
    EXPECT_EQ(socket.receiveCallback(UdpSocket::PacketCallback()), WRONG_PARAMETERS);
}

class UdpCallback : public UdpPair, public ::testing::WithParamInterface<LoopKind> {
protected:
    void SetUp() override {
        LUMO_REQUIRE_LOOP_KIND(GetParam());
        UdpPair::SetUp();
    }
    // Starts the loop in the kind this instance of the test runs with, so the test bodies stay the
    // same for both kinds.
    LumoError start(UdpSocket& on, UdpSocket::PacketCallback callback) {
        return startReceiving(GetParam(), on, std::move(callback));
    }
};

// A datagram that cannot be taken (empty, starting no packet, longer than 32768 bytes) is dropped without a call,
// wherever it comes from, and the loop goes on; its last call is left for the end of the socket.
TEST_P(UdpCallback, PacketsInOrderOnOneThreadAndStrayDatagramsAreSkipped) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::udpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("P1")));
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("P2")));
    // Each stray fails in its own way: no bytes at all, a marker without its four length bytes, a
    // wrong first byte in one byte or several, and 40000 markers, whose length field would itself
    // read 0x7C7C7C7C.
    const std::string strays[] = {std::string(), std::string("|"), std::string("x"), std::string("stray"),
                                  std::string(40000, '|')};
    for (const std::string& stray : strays)
        ASSERT_TRUE(peer::udpSend(remote, port, stray));
    // Sent after the strays, so its arrival shows the loop outlived them. A stray that caused a
    // call would take P3's place at index 2 below.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("P3")));
    const auto calls = log->waitFor(3);
    ASSERT_EQ(calls.size(), 3u);
    const char* expected[] = {"P1", "P2", "P3"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].payload, expected[i]);
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].result, SUCCESS);
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].senderIP, "127.0.0.1");
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].senderPort, remotePort);
    }
    // Back in its receive, so close() ends that receive rather than finding the socket closed before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    socket.close();
    // Read without waiting: the fourth call is there only because close() returns after the loop
    // has made its last call.
    const auto all = log->seen();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].payload, "");
    EXPECT_EQ(all[3].result, NOT_READY);
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_TRUE(onLoopThreads(GetParam(), log->threads.size()));
    // The last call is made while this thread is inside close(), and even that one must not run on
    // the closing thread.
    EXPECT_EQ(log->threads.count(std::this_thread::get_id()), 0u);
}

TEST_P(UdpCallback, CloseWhileWaitingDeliversOneLastErrorAndWaits) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::udpRecorder(log)), SUCCESS);
    // One packet first, so the loop is known to be running (and then back in its receive) when close() comes.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("first")));
    ASSERT_EQ(log->waitFor(1).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    socket.close();
    std::lock_guard<std::mutex> lock(log->mutex);
    // No waitFor() here, on purpose: the count is right only if close() waited until the last call
    // had been recorded.
    ASSERT_EQ(log->calls.size(), 2u);
    EXPECT_EQ(log->calls[1].payload, "");
    // The object's own close() ended the receive.
    EXPECT_EQ(log->calls[1].result, NOT_READY);
}

TEST_P(UdpCallback, CloseFromInsideTheCallbackDoesNotWaitForItself) {
    auto log = std::make_shared<PacketLog>();
    LumoError nested = SUCCESS;
    auto record = PacketLog::udpRecorder(log);
    // Already waiting, so the callback runs at once, while receiveCallback() may still be returning.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("only")));
    // Already in the socket's buffer when "only" is handled, so a loop that went on receiving
    // after close() would deliver it.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("never")));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(
        start(socket,
              [&](std::vector<std::uint8_t> payload, std::string senderIP, std::uint16_t senderPort, LumoError result) {
                  // Tried before close(), while the socket is still open and its loop is running
                  // this very callback; a second loop must be refused with INVALID_USAGE.
                  nested = start(socket, PacketLog::udpRecorder(log));
                  socket.close();
                  // Recorded last, so once waitFor(1) sees the call, nested has been written and
                  // the inner close() has returned.
                  record(std::move(payload), std::move(senderIP), senderPort, result);
              }),
        SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, "only");
    // Waits 200 ms for a second call that must not come: after a close from inside the callback,
    // neither "never" nor a last error is delivered.
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
    EXPECT_EQ(nested, INVALID_USAGE);
    EXPECT_EQ(socket.getLocalPort(), 0);
    // The ended loop's thread is joined by the next close() (or receiveCallback() or the destructor); binding
    // before that could let the loop, not yet past its check, go on receiving on the new socket.
    socket.close();
    ASSERT_EQ(socket.bind(0), SUCCESS);
}

TEST_P(UdpCallback, CloseInsideTheCallbackReleasesThePort) {
    LumoError rebound = UNKNOWN;
    Gate done;
    ASSERT_EQ(start(socket,
                    [&](std::vector<std::uint8_t>, std::string, std::uint16_t, LumoError result) {
                        // A call that reports an error must not close and bind again.
                        if (result != SUCCESS) return;
                        socket.close();
                        // Binds the same port while the loop's thread is still in the callback, so
                        // close() must have released it at once and not left that to the end of
                        // the loop.
                        rebound = socket.bind(port);
                        done.release();
                    }),
              SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("once")));
    // The gate opens after rebound is written, so this thread may read it once the wait is over.
    ASSERT_TRUE(done.waitOpen());
    EXPECT_EQ(rebound, SUCCESS) << "the port was still held after close()";
    // The callback holds rebound and done by reference, and the fixture's socket outlives both.
    // The loop must therefore be ended before this function returns.
    socket.close();
}

TEST_P(UdpCallback, DatagramSentToAClosedPortDoesNotEndTheLoop) {
    // A server answering a client that has gone away gets "port unreachable" back; its loop must go on.
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(start(socket, PacketLog::udpRecorder(log)), SUCCESS);
    const std::uint16_t closedPort = peer::closedUdpPort();
    ASSERT_NE(closedPort, 0);
    // Written synchronously, so the datagram has been handed over before the pause begins.
    ASSERT_EQ(socket.writePacket(peer::loopback(), closedPort, std::string("gone")), SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // let the answer arrive first
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("alive")));
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // Being the first call, this also shows that the unreachable port was not reported to the
    // callback as an error.
    EXPECT_EQ(calls[0].result, SUCCESS);
    EXPECT_EQ(calls[0].payload, "alive");
    EXPECT_EQ(calls[0].senderPort, remotePort);
    socket.close(); // the loop's last call must find the log still there
}

TEST_P(UdpCallback, CallbackMayAnswerTheSender) {
    ASSERT_EQ(start(socket,
                    [this](std::vector<std::uint8_t> payload, std::string senderIP, std::uint16_t senderPort,
                           LumoError result) {
                        // The call that ends the loop carries an error and no packet, so there is
                        // nobody to answer.
                        if (result == SUCCESS)
                            (void)socket.writePacketAsync(lumoUtils::sockets::convertIP(senderIP), senderPort,
                                                          "re:" + std::string(payload.begin(), payload.end()));
                    }),
              SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("ping")));
    std::string datagram;
    std::uint16_t from = 0;
    // The result of the queued write is dropped in the callback; an answer that was refused or
    // lost shows up here as a failed receive.
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    EXPECT_EQ(datagram, peer::frameBytes("re:ping"));
    EXPECT_EQ(from, port);
}

LUMO_BOTH_LOOP_KINDS(UdpCallback);

} // namespace
