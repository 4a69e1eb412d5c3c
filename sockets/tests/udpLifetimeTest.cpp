// SPDX-License-Identifier: MIT
// UdpSocket lifetimes: which socket a receive loop belongs to, what a local close reports, and how destruction ends
// the loop.
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::UdpSocket;

// Gives another thread time to reach its blocking call. It is a likely order, not a guaranteed
// one.
void pause(int ms = 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Has no ready-made pair of sockets: each test creates its own, because the moment a socket is
// closed, bound again or destroyed is what it tests.
class UdpLifetimeLoops : public LoopKindTest {};

TEST_P(UdpLifetimeLoops, LoopEndsWithItsSocketWhenTheCallbackClosesAndAnotherThreadBindsAgain) {
    const LoopKind kind = GetParam();
    std::uint16_t remotePort = 0;
    const peer::Handle remote = peer::udpBind(remotePort);
    ASSERT_NE(remote, peer::none);
    UdpSocket socket;
    ASSERT_EQ(socket.bind(0), SUCCESS);
    const std::uint16_t firstPort = socket.getLocalPort();
    auto log = std::make_shared<PacketLog>();
    // The callback holds its own shares of the log and the gates. These locals are destroyed
    // before the socket, so a loop still running after an early return would otherwise use dead
    // objects.
    auto closed = std::make_shared<Gate>();
    auto rebound = std::make_shared<Gate>();
    ASSERT_EQ(startReceiving(kind, socket,
                             [log, closed, rebound, &socket](std::vector<std::uint8_t> payload, std::string senderIP,
                                                             std::uint16_t senderPort, LumoError result) {
                                 log->record(payload, std::move(senderIP), senderPort, result);
                                 if (result != SUCCESS) return;
                                 socket.close();
                                 closed->release();
                                 // Keeps the old loop inside its callback until the object is
                                 // bound again and "second" has been sent. When it resumes, the
                                 // object is open once more with a datagram to take, so a check
                                 // for an open socket alone would not stop it.
                                 rebound->waitOpen();
                             }),
              SUCCESS);
    ASSERT_TRUE(peer::udpSend(remote, firstPort, peer::frameBytes("first")));
    ASSERT_TRUE(closed->waitOpen());
    ASSERT_EQ(socket.bind(0), SUCCESS);
    // The port is asked for again, because bind(0) may have picked a different one from firstPort.
    ASSERT_TRUE(peer::udpSend(remote, socket.getLocalPort(), peer::frameBytes("second")));
    rebound->release();

    // A separate log shows which loop took "second": the old loop would write it to the first one.
    auto newLog = std::make_shared<PacketLog>();
    const bool started = peer::finishesWithin(
        3000, [&] { EXPECT_EQ(startReceiving(kind, socket, PacketLog::udpRecorder(newLog)), SUCCESS); },
        [&] { socket.close(); });
    EXPECT_TRUE(started) << "receiveCallback waited for a loop that went on reading the new socket";
    const auto calls = newLog->waitFor(1, 2000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, "second");
    EXPECT_EQ(calls[0].result, SUCCESS);
    const auto oldCalls = log->seen();
    // Exactly one call: the old loop got neither "second" nor a last error.
    ASSERT_EQ(oldCalls.size(), 1u);
    EXPECT_EQ(oldCalls[0].payload, "first");
    socket.close();
    peer::close(remote);
}

TEST(UdpLifetime, ReceiveEndedByTheObjectsOwnCloseIsNotReady) {
    UdpSocket socket;
    // The same object is bound again in each round, so a close must also leave it fit for reuse.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(socket.bind(0), SUCCESS);
        LumoError result = SUCCESS;
        std::string payload = "kept";
        std::string senderIP;
        std::uint16_t senderPort = 0;
        std::thread receiver([&] { result = socket.receivePacket(payload, senderIP, senderPort); });
        // Rounds 0, 3, 6 and so on close without a pause, so close() may come before the receive
        // has begun; in the others the receive is most likely waiting. Both must report NOT_READY
        // and leave the payload alone.
        pause(round % 3 == 0 ? 0 : 5);
        socket.close();
        // The receiver thread writes result and payload, so they are read only after the join.
        receiver.join();
        EXPECT_EQ(result, NOT_READY);
        EXPECT_EQ(payload, "kept");
    }
}

TEST_P(UdpLifetimeLoops, DestructionEndsARunningLoop) {
    const LoopKind kind = GetParam();
    auto log = std::make_shared<PacketLog>();
    auto socket = std::make_unique<UdpSocket>();
    ASSERT_EQ(socket->bind(0), SUCCESS);
    // Taken now, because the fallback below needs the port when the object may already be half
    // destroyed.
    const std::uint16_t port = socket->getLocalPort();
    ASSERT_EQ(startReceiving(kind, *socket, PacketLog::udpRecorder(log)), SUCCESS);
    pause();
    std::uint16_t remotePort = 0;
    const peer::Handle remote = peer::udpBind(remotePort);
    ASSERT_NE(remote, peer::none);
    // If destruction does not wake the loop, a stray datagram does, so the test ends either way.
    EXPECT_TRUE(peer::finishesWithin(
        3000, [&] { socket.reset(); }, [&] { (void)peer::udpSend(remote, port, "wake"); }));
    const auto calls = log->waitFor(1, 2000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, NOT_READY);
    peer::close(remote);
}

TEST(UdpLifetime, DestroyingTheObjectFromItsOwnCallbackStopsWithAMessage) {
    // Runs the child by starting the test program anew instead of only forking, which matters
    // because the socket's loop has a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The test passes only if the child dies with a failing status and prints the message. Both
    // exit(0) calls therefore make it fail: one when the setup did not work, the other when the
    // process is still alive after three seconds.
    EXPECT_DEATH(
        {
            std::uint16_t remotePort = 0;
            const peer::Handle remote = peer::udpBind(remotePort);
            auto* socket = new UdpSocket;
            if (remote == peer::none || socket->bind(0) != SUCCESS) std::exit(0);
            (void)socket->receiveCallback(
                [socket](std::vector<std::uint8_t>, std::string, std::uint16_t, LumoError) { delete socket; });
            (void)peer::udpSend(remote, socket->getLocalPort(), peer::frameBytes("bye"));
            pause(3000);
            std::exit(0);
        },
        "destroyed from inside its own callback");
}

LUMO_BOTH_LOOP_KINDS(UdpLifetimeLoops);

} // namespace
