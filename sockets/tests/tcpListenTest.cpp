// SPDX-License-Identifier: MIT
// TcpSocket listening: argument checks, single and multiple accepts, close and destruction of a listener.
#include "connectionLog.hpp"
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

// Runs a TcpSocket as a listener against loopback clients and checks what reaches its connection
// callback. The callback is usually a recorder into a shared ConnectionLog; reports arrive
// asynchronously, so a test waits until the log holds the expected number of calls before it looks
// at them. A client is reported as an object with SUCCESS, the end of accepting as nullptr with an
// error. Tests that take a LoopKind run once for each kind, the others once.
TEST(TcpListen, ArgumentsAreCheckedInOrder) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket socket;
    // Port, count and callback are all wrong here, so the result shows that the port is checked
    // first.
    EXPECT_EQ(socket.listen(0, -1, true, nullptr), INVALID_PORT);
    EXPECT_EQ(socket.listen(peer::unusedTcpPort(), -1, true, ConnectionLog::recorder(log)), WRONG_PARAMETERS);
    EXPECT_EQ(socket.listen(peer::unusedTcpPort(), 4, true, nullptr), WRONG_PARAMETERS);

    const std::uint16_t port = peer::listenOnFreePort(socket, 4, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    EXPECT_EQ(socket.listen(port, 4, true, ConnectionLog::recorder(log)), INVALID_USAGE);
    // The object is already listening, yet port 0 still gives INVALID_PORT: the port check comes
    // before the state check.
    EXPECT_EQ(socket.listen(0, 4, true, ConnectionLog::recorder(log)), INVALID_PORT);

    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    EXPECT_EQ(client.listen(peer::unusedTcpPort(), 4, true, ConnectionLog::recorder(log)), INVALID_USAGE);
    // Lets the client's report arrive before the sockets go out of scope; the number of calls is
    // not checked.
    log->waitFor(1);
}

TEST(TcpListen, TakenPortIsAddressInUseAndLeavesTheObjectInactive) {
    std::uint16_t port = 0;
    // The helper picks a port and writes it back into the variable.
    const peer::Handle holder = peer::tcpListen(port);
    ASSERT_NE(holder, peer::none);
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket socket;
    EXPECT_EQ(socket.listen(port, 4, true, ConnectionLog::recorder(log)), ADDRESS_IN_USE);
    EXPECT_EQ(socket.getLocalPort(), 0);
    // Still Inactive: it may connect, here to the port it could not take.
    EXPECT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
    socket.close();
    peer::close(holder);
    // The failure was told by the return value alone; the callback never ran.
    EXPECT_TRUE(log->calls.empty());
}

// A separate suite, because GoogleTest does not let TEST and TEST_P with different fixtures share
// one suite name.
class TcpListenLoops : public LoopKindTest {};

TEST_P(TcpListenLoops, SingleAcceptReportsOneClientThenRefusesOthers) {
    const LoopKind kind = GetParam();
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t port = listenOnSystemPort(kind, server, 4, false, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);

    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, SUCCESS);
    TcpSocket& accepted = *calls[0].first;
    // The ports of both ends must mirror each other, which proves that this object is the
    // connection of this very client.
    EXPECT_EQ(accepted.getRemotePort(), client.getLocalPort());
    EXPECT_EQ(accepted.getLocalPort(), port);

    ASSERT_EQ(client.writePacket(std::string("hello")), SUCCESS);
    std::string payload;
    EXPECT_EQ(accepted.receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "hello");

    // The listening socket was closed after the first client; the status stays Listening until close().
    bool refused = false;
    // The listening socket may close a moment after the report, so early attempts may still
    // connect. Only CONNECTION_FAILED counts as refused; a time-out leads to another try, up to 50
    // with 20 ms between them.
    for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
        TcpSocket late;
        const LumoError result = late.connect(peer::loopback(), port, 300);
        refused = result == CONNECTION_FAILED;
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(server.listen(port, 4, false, ConnectionLog::recorder(log)), INVALID_USAGE);
    EXPECT_EQ(server.getLocalPort(), 0);
    server.close();
    // Waits 200 ms for a second call that must not come: neither a late client nor close() is
    // reported once the single accept is done.
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
}

TEST_P(TcpListenLoops, MultipleAcceptsGiveEachClientItsOwnObject) {
    const LoopKind kind = GetParam();
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t port = listenOnSystemPort(kind, server, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    TcpSocket clients[3];
    for (TcpSocket& client : clients)
        ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const auto calls = log->waitFor(3);
    ASSERT_EQ(calls.size(), 3u);
    std::set<TcpSocket*> distinct;
    std::set<std::uint16_t> remotePorts;
    for (const auto& call : calls) {
        EXPECT_EQ(call.second, SUCCESS);
        ASSERT_NE(call.first, nullptr);
        distinct.insert(call.first);
        remotePorts.insert(call.first->getRemotePort());
    }
    // An object handed out twice would collapse in the set and leave fewer than three.
    EXPECT_EQ(distinct.size(), 3u);
    std::set<std::uint16_t> clientPorts;
    for (TcpSocket& client : clients)
        clientPorts.insert(client.getLocalPort());
    // Compared as sets, since the reports need not come in the order in which the clients
    // connected.
    EXPECT_EQ(remotePorts, clientPorts);
}

TEST_P(TcpListenLoops, CloseInterruptsAcceptAndReportsOnce) {
    const LoopKind kind = GetParam();
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t port = listenOnSystemPort(kind, server, 4, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the accept loop block
    server.close();
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, nullptr);
    EXPECT_NE(calls[0].second, SUCCESS);
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);

    // The object can listen again, and connect after another close().
    const std::uint16_t again = listenOnSystemPort(kind, server, 4, true, ConnectionLog::recorder(log));
    ASSERT_NE(again, 0);
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), again, 2000), SUCCESS);
    // The log still holds the report of the first close(), so the new client is the second call.
    ASSERT_EQ(log->waitFor(2).size(), 2u);
    server.close();
    // CONNECTION_FAILED rather than INVALID_USAGE shows that the object was free to connect and
    // that nothing listens on the port any more.
    EXPECT_EQ(server.connect(peer::loopback(), again, 300), CONNECTION_FAILED);
}

TEST(TcpListen, ConnectionCallbackMayCloseTheListenerAtOnce) {
    // close() reads the accept thread's handle, so a callback closing the listener must not overlap listen()
    // storing it. A client already knocking when listen() starts is accepted at once; the callback closes before
    // it touches the log, whose mutex would otherwise order it after listen().
    auto log = std::make_shared<ConnectionLog>();
    const auto record = ConnectionLog::recorder(log);
    TcpSocket server;
    const auto callback = [&server, record](TcpSocket* accepted, LumoError result) {
        // Closes only for a client; the nullptr report that this close causes is just recorded.
        if (accepted) server.close();
        record(accepted, result);
    };
    peer::Handle client = peer::none;
    LumoError listened = ADDRESS_IN_USE;
    // Only a taken port is worth another round with a new one; the starting value ADDRESS_IN_USE
    // lets the first round run.
    for (int attempt = 0; attempt < 20 && listened == ADDRESS_IN_USE; ++attempt) {
        const std::uint16_t port = peer::unusedTcpPort();
        std::atomic<bool> stop{false};
        // Starts before listen(), so that a connection attempt is likely to be under way when the
        // port opens. It ends at the first connection, on stop or after 5 seconds.
        std::thread knocker([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!stop && client == peer::none && std::chrono::steady_clock::now() < end)
                client = peer::tcpConnect(port);
        });
        listened = server.listen(port, 4, true, callback);
        // Otherwise the knocker would go on trying a port that this test does not listen on until
        // its 5 seconds are over.
        if (listened != SUCCESS) stop = true;
        // The knocker writes client without a lock, so it may be read only after the join.
        knocker.join();
        if (listened != SUCCESS && client != peer::none) {
            peer::close(client); // someone else's listener took the port
            client = peer::none;
        }
    }
    ASSERT_EQ(listened, SUCCESS);
    ASSERT_NE(client, peer::none);
    // The accepted client and the accept that the close ended, in either order.
    auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    if (calls[0].first == nullptr) std::swap(calls[0], calls[1]);
    EXPECT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, SUCCESS);
    EXPECT_EQ(calls[1].first, nullptr);
    EXPECT_NE(calls[1].second, SUCCESS);
    EXPECT_EQ(server.getLocalPort(), 0);
    peer::close(client);
}

TEST_P(TcpListenLoops, DestroyingAListenerReportsNothingMore) {
    const LoopKind kind = GetParam();
    auto log = std::make_shared<ConnectionLog>();
    {
        TcpSocket server;
        ASSERT_NE(listenOnSystemPort(kind, server, 4, true, ConnectionLog::recorder(log)), 0);
        // Gives the accept loop time to block, so that destruction meets a waiting accept.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Unlike close(), which reports the accept it interrupts, destruction must stay silent; 300 ms
    // are allowed for a stray call.
    EXPECT_TRUE(log->waitFor(1, 300).empty());
}

TEST(TcpListen, AcceptedConnectionsWorkFromTheCallbackThread) {
    // The echo a server typically runs: each accepted socket is used (and deleted) on its callback thread.
    TcpSocket server;
    const std::uint16_t port = peer::listenOnFreePort(server, 8, true, [](TcpSocket* accepted, LumoError result) {
        // An error report carries no connection to use or delete.
        if (result != SUCCESS) return;
        std::string payload;
        if (accepted->receivePacket(payload) == SUCCESS) (void)accepted->writePacket("echo:" + payload);
        delete accepted;
    });
    ASSERT_NE(port, 0);
    for (int i = 0; i < 3; ++i) {
        TcpSocket client;
        ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
        ASSERT_EQ(client.writePacket("n" + std::to_string(i)), SUCCESS);
        std::string reply;
        // If no echo comes within 5 seconds, closing the client ends the blocked receive and the
        // test fails instead of hanging.
        ASSERT_TRUE(peer::finishesWithin(
            5000, [&] { EXPECT_EQ(client.receivePacket(reply), SUCCESS); }, [&] { client.close(); }));
        EXPECT_EQ(reply, "echo:n" + std::to_string(i));
    }
}

// Supplies the LoopKind values; without it the TEST_P bodies above would not run.
LUMO_BOTH_LOOP_KINDS(TcpListenLoops);

} // namespace
