// SPDX-License-Identifier: MIT
// TcpSocket lifetimes: which connection a receive loop belongs to, what a local close reports, what close() of a
// listener waits for, and that no system handle is left behind.
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

void pause(int ms = 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A plain listener and the connection a TcpSocket made to it.
struct PeerConnection {
    peer::Handle listener = peer::none;
    peer::Handle remote = peer::none;
    std::uint16_t port = 0;

    bool connect(TcpSocket& socket) {
        if (listener == peer::none) listener = peer::tcpListen(port);
        if (listener == peer::none || socket.connect(peer::loopback(), port, 2000) != SUCCESS) return false;
        remote = peer::tcpAccept(listener);
        return remote != peer::none;
    }
    ~PeerConnection() {
        peer::close(remote);
        peer::close(listener);
    }
};

class TcpLifetimeLoops : public LoopKindTest {};

TEST_P(TcpLifetimeLoops, LoopEndsWithItsConnectionWhenTheCallbackClosesAndAnotherThreadReconnects) {
    const LoopKind kind = GetParam();
    // The callback closes the object and, before it returns, another thread connects it anew. The loop belongs to
    // the first connection: it must end, not go on reading the second one.
    TcpSocket socket;
    PeerConnection first;
    PeerConnection second;
    ASSERT_TRUE(first.connect(socket));
    auto log = std::make_shared<PacketLog>();
    auto closed = std::make_shared<Gate>();
    auto reconnected = std::make_shared<Gate>();
    ASSERT_EQ(startReceiving(
                  kind, socket,
                  [log, closed, reconnected](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
                      log->record(payload, std::string(), 0, result);
                      if (result != SUCCESS) return;
                      self->close();
                      closed->release();
                      reconnected->waitOpen();
                  }),
              SUCCESS);
    ASSERT_TRUE(peer::sendAll(first.remote, peer::frameBytes("first")));
    ASSERT_TRUE(closed->waitOpen());
    ASSERT_TRUE(second.connect(socket));
    ASSERT_TRUE(peer::sendAll(second.remote, peer::frameBytes("second")));
    reconnected->release();

    // A new loop on the new connection gets the new packet; starting it waits only for the old loop to end.
    auto newLog = std::make_shared<PacketLog>();
    const bool started = peer::finishesWithin(
        3000, [&] { EXPECT_EQ(startReceiving(kind, socket, PacketLog::tcpRecorder(newLog)), SUCCESS); },
        [&] { socket.close(); });
    EXPECT_TRUE(started) << "receiveCallback waited for a loop that went on reading the new connection";
    const auto calls = newLog->waitFor(1, 2000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, "second");
    EXPECT_EQ(calls[0].result, SUCCESS);
    const auto oldCalls = log->seen();
    ASSERT_EQ(oldCalls.size(), 1u);
    EXPECT_EQ(oldCalls[0].payload, "first");
    socket.close();
}

TEST(TcpLifetime, ReceiveEndedByTheObjectsOwnCloseIsNotReady) {
    // Every round: a receive blocked (or about to block) on another thread, then close(). The object's own close
    // is NOT_READY, never the peer's NOT_CONNECTED.
    PeerConnection connection;
    TcpSocket socket;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connection.connect(socket));
        LumoError result = SUCCESS;
        std::string payload = "kept";
        std::thread receiver([&] { result = socket.receivePacket(payload); });
        pause(round % 3 == 0 ? 0 : 5);
        socket.close();
        receiver.join();
        EXPECT_EQ(result, NOT_READY);
        EXPECT_EQ(payload, "kept");
        peer::close(connection.remote);
        connection.remote = peer::none;
    }
}

TEST_P(TcpLifetimeLoops, CallbackThatRunsAtOnceFindsItsOwnLoop) {
    const LoopKind kind = GetParam();
    // A packet already waiting: the loop's first callback may run before receiveCallback() has returned. It must
    // find itself as the object's loop, so a nested receiveCallback() is refused instead of starting a second one.
    PeerConnection connection;
    TcpSocket socket;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connection.connect(socket));
        ASSERT_TRUE(peer::sendAll(connection.remote, peer::frameBytes("now")));
        pause(2);
        auto nested = std::make_shared<std::atomic<int>>(-1);
        ASSERT_EQ(startReceiving(kind, socket,
                                 [kind, nested](std::vector<std::uint8_t>, TcpSocket* self, LumoError result) {
                                     if (result != SUCCESS) return;
                                     *nested = startReceiving(kind, *self,
                                                              [](std::vector<std::uint8_t>, TcpSocket*, LumoError) {});
                                     self->close();
                                 }),
                  SUCCESS);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (*nested < 0 && std::chrono::steady_clock::now() < end)
            pause(1);
        EXPECT_EQ(*nested, INVALID_USAGE);
        socket.close();
        peer::close(connection.remote);
        connection.remote = peer::none;
    }
}

TEST(TcpLifetime, ListenerCloseReturnsAfterTheReportItCaused) {
    // The (nullptr, error) call that close() causes has returned when close() returns, so the callback may use
    // state that dies right after close(). A callback that closes its own listener there does not deadlock.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TcpSocket server;
        auto reported = std::make_shared<std::atomic<bool>>(false);
        const std::uint16_t port =
            peer::listenOnFreePort(server, 4, true, [reported, &server](TcpSocket* accepted, LumoError) {
                if (accepted) {
                    delete accepted;
                    return;
                }
                server.close();
                pause(30);
                *reported = true;
            });
        ASSERT_NE(port, 0);
        pause(round == 0 ? 0 : 10);
        EXPECT_TRUE(peer::finishesWithin(
            3000, [&] { server.close(); }, [] {}));
        EXPECT_TRUE(*reported);
    }
}

TEST(TcpLifetime, DestroyingTheObjectFromItsOwnCallbackStopsWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PeerConnection connection;
            auto* socket = new TcpSocket;
            if (!connection.connect(*socket)) std::exit(0);
            (void)socket->receiveCallback([](std::vector<std::uint8_t>, TcpSocket* self, LumoError) { delete self; });
            (void)peer::sendAll(connection.remote, peer::frameBytes("bye"));
            pause(3000);
            std::exit(0);
        },
        "destroyed from inside its own callback");
}

TEST(TcpLifetime, EveryRetiredHandleIsClosed) {
    // Connections closed while another thread is blocked on them, listeners closed while accepting, and accepted
    // connections: afterwards the process holds exactly the descriptors it held before.
    const int before = peer::openDescriptorCount();
    if (before < 0) GTEST_SKIP() << "no descriptor count on this system";
    {
        PeerConnection connection;
        TcpSocket socket;
        for (int round = 0; round < 10; ++round) {
            ASSERT_TRUE(connection.connect(socket));
            std::string payload;
            std::thread receiver([&] { (void)socket.receivePacket(payload); });
            pause(2);
            socket.close();
            receiver.join();
            peer::close(connection.remote);
            connection.remote = peer::none;
        }
        for (int round = 0; round < 10; ++round) {
            TcpSocket server;
            const std::uint16_t port =
                peer::listenOnFreePort(server, 4, true, [](TcpSocket* accepted, LumoError) { delete accepted; });
            ASSERT_NE(port, 0);
            TcpSocket client;
            ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
            pause(2);
            server.close();
        }
    }
    pause(50); // the detached callbacks delete their connections
    EXPECT_EQ(peer::openDescriptorCount(), before);
}

TEST(TcpLifetime, ConnectionsAcceptedDuringDestructionAreClosed) {
    // Clients keep connecting while the listener is destroyed; a connection the dying accept loop still takes is
    // reported to nobody and must be closed, not leaked.
    const int before = peer::openDescriptorCount();
    if (before < 0) GTEST_SKIP() << "no descriptor count on this system";
    for (int round = 0; round < 40; ++round) {
        std::atomic<bool> stop{false};
        std::uint16_t port = 0;
        std::thread clients;
        {
            TcpSocket server;
            port = peer::listenOnFreePort(server, 64, true, [](TcpSocket* accepted, LumoError) { delete accepted; });
            ASSERT_NE(port, 0);
            // Non-blocking, so a full backlog does not stall the knocking for a SYN retransmission.
            clients = std::thread([&stop, port] {
                std::vector<peer::Handle> knocking;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!stop && std::chrono::steady_clock::now() < end && knocking.size() < 2000)
                    knocking.push_back(peer::tcpConnectNonBlocking(port));
                for (const peer::Handle handle : knocking)
                    peer::close(handle);
            });
            pause(5);
        }
        stop = true;
        clients.join();
    }
    // The detached callbacks delete their connections in their own time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && peer::openDescriptorCount() != before)
        pause(10);
    EXPECT_EQ(peer::openDescriptorCount(), before);
}

LUMO_BOTH_LOOP_KINDS(TcpLifetimeLoops);

} // namespace
