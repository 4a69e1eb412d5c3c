// SPDX-License-Identifier: MIT
// TCP and UDP over IPv6 loopback, and sockets on the wildcard of both families, through Endpoint.
#include "connectionLog.hpp"
#include "lumoTestSupport.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

// Both carry port 0, so as they stand they suit only binding and listening, where the system then
// picks a free port. To reach a socket, the picked port has to be put in with withPort();
// connecting to v4 itself gives INVALID_PORT.
const Endpoint v4 = Endpoint::loopback(0);
const Endpoint v6 = Endpoint::loopback(0, AddressFamily::IPv6);

// Goes through the address text, so the family follows from the text: v6 with port 5000 is read
// from "::1" and becomes [::1]:5000. A text that does not read back is recorded as a test failure
// here, but the test goes on.
Endpoint withPort(const Endpoint& address, std::uint16_t port) {
    Endpoint result;
    EXPECT_EQ(Endpoint::fromAddress(address.address(), port, result), SUCCESS);
    return result;
}

// Asks the system by a real bind instead of judging by the platform. With port 0 the probe cannot
// fail because some port is taken, and its socket is gone again when the function returns.
bool hasIPv6Loopback() {
    UdpSocket probe;
    return probe.bind(v6) == SUCCESS;
}

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper it
// would leave only the helper and the test body would run on.
#define REQUIRE_IPV6()                                                                                                 \
    if (!hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)"

// A listener on `local` (port 0) that keeps every accepted connection; its port, or 0.
std::uint16_t listenOn(TcpSocket& server, const Endpoint& local, const std::shared_ptr<ConnectionLog>& log) {
    // The recorder holds its own reference to the log, so a callback thread that outlives the test
    // still writes to a living object.
    if (server.listen(local, 8, true, ConnectionLog::recorder(log)) != SUCCESS) return 0;
    // `local` has port 0, so the real number can be read only once the socket listens. The
    // callers' check against 0 therefore covers a failed listen as well.
    return server.getLocalPort();
}

TEST(TcpIPv6, ListenOnLoopbackWithASystemPortAndExchangePackets) {
    REQUIRE_IPV6();
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t port = listenOn(server, v6, log);
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.getLocalEndpoint(), withPort(v6, port));
    EXPECT_EQ(server.getPublicIP(), "::1");

    TcpSocket client;
    ASSERT_EQ(client.connect(withPort(v6, port), 2000), SUCCESS);
    // The system can complete a connection before the server's callback has run on its own thread,
    // so a successful connect does not mean that the log has its entry yet.
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // Borrowed: the log deletes the recorded sockets in its destructor. The pointer stays good
    // while `log` is held here, and deleting it in the test would free it twice.
    TcpSocket* accepted = calls[0].first;
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(client.getRemoteEndpoint(), withPort(v6, port));
    EXPECT_EQ(client.getRemoteIP(), "::1");
    EXPECT_EQ(client.getRemotePort(), port);
    // The client never chose a port, so this compares the number the system gave it with the one
    // the server sees; the two ends must name the same connection.
    EXPECT_EQ(accepted->getRemoteEndpoint(), client.getLocalEndpoint());
    EXPECT_EQ(accepted->getRemoteEndpoint().family(), AddressFamily::IPv6);

    ASSERT_EQ(client.writePacket(std::string("over six")), SUCCESS);
    std::string payload;
    ASSERT_EQ(accepted->receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "over six");
    ASSERT_EQ(accepted->writePacket(std::string("and back")), SUCCESS);
    ASSERT_EQ(client.receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "and back");
}

TEST(TcpIPv6, SpecificAddressesListenOnlyThere) {
    REQUIRE_IPV6();
    struct Case {
        Endpoint listenAt;
        Endpoint refusedTo;
    };
    for (const Case& c : {Case{v4, v6}, Case{v6, v4}}) {
        SCOPED_TRACE(c.listenAt.toString());
        auto log = std::make_shared<ConnectionLog>();
        TcpSocket server;
        const std::uint16_t port = listenOn(server, c.listenAt, log);
        ASSERT_NE(port, 0);
        TcpSocket client;
        // The refused try comes first and on the same client, so the connect after it also shows
        // that a failed connect leaves the socket ready for another.
        EXPECT_EQ(client.connect(withPort(c.refusedTo, port), 2000), CONNECTION_FAILED);
        EXPECT_EQ(client.connect(withPort(c.listenAt, port), 2000), SUCCESS);
        EXPECT_EQ(log->waitFor(1).size(), 1u);
    }
}

TEST(TcpIPv6, WildcardOfBothFamiliesAcceptsIPv4AndIPv6Clients) {
    REQUIRE_IPV6();
    const Endpoint any = Endpoint::any(0);
    // The family of any() shows what the system can do: it is IPv6 only where one socket can take
    // both families, and otherwise there is nothing to test here.
    if (any.family() != AddressFamily::IPv6) GTEST_SKIP() << "this system opens no dual-stack sockets";
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t port = listenOn(server, any, log);
    ASSERT_NE(port, 0);
    TcpSocket client4;
    TcpSocket client6;
    ASSERT_EQ(client4.connect(withPort(v4, port), 2000), SUCCESS);
    ASSERT_EQ(client6.connect(withPort(v6, port), 2000), SUCCESS);
    const auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    // The callbacks run on separate threads and may record the two connections in either order, so
    // each accepted socket is found by its peer's endpoint and not by its position in the log.
    std::map<Endpoint, TcpSocket*> byPeer;
    for (const auto& call : calls) {
        ASSERT_NE(call.first, nullptr);
        byPeer[call.first->getRemoteEndpoint()] = call.first;
    }
    // The IPv4 client shows with its IPv4 address, not as ::ffff:127.0.0.1.
    ASSERT_EQ(byPeer.count(client4.getLocalEndpoint()), 1u);
    ASSERT_EQ(byPeer.count(client6.getLocalEndpoint()), 1u);
    // Relies on the count checked above: operator[] on a missing key would insert a null pointer,
    // and the call would go through it.
    EXPECT_EQ(byPeer[client4.getLocalEndpoint()]->getRemoteIP(), "127.0.0.1");
    EXPECT_EQ(byPeer[client4.getLocalEndpoint()]->getPublicIP(), "127.0.0.1");
    ASSERT_EQ(client4.writePacket(std::string("four")), SUCCESS);
    std::string payload;
    ASSERT_EQ(byPeer[client4.getLocalEndpoint()]->receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "four");
}

TEST(TcpEndpoint, ArgumentChecksAndConnectToHost) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    TcpSocket client;
    EXPECT_EQ(server.listen(Endpoint(), 4, true, ConnectionLog::recorder(log)), INVALID_IP);
    EXPECT_EQ(server.listen(v4, -1, true, ConnectionLog::recorder(log)), WRONG_PARAMETERS);
    EXPECT_EQ(server.listen(v4, 4, true, nullptr), WRONG_PARAMETERS);
    // The IPv4 listen keeps refusing port 0; the Endpoint form takes it.
    EXPECT_EQ(server.listen(0, 4, true, ConnectionLog::recorder(log)), INVALID_PORT);
    // Also shows that the refused calls above left no trace: had one of them set the server
    // listening, this would give INVALID_USAGE, as the second listen below does.
    const std::uint16_t port = listenOn(server, v4, log);
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.listen(v4, 4, true, ConnectionLog::recorder(log)), INVALID_USAGE);

    EXPECT_EQ(client.connect(Endpoint(), 100), INVALID_IP);
    EXPECT_EQ(client.connect(v4, 100), INVALID_PORT);
    // The port is a good one here, so the error is about the address: a wildcard is a place to
    // listen, not one to connect to.
    EXPECT_EQ(client.connect(Endpoint::anyIPv4(port), 100), INVALID_IP);
    EXPECT_EQ(client.connect(Endpoint::any(port), 100), INVALID_IP);
    EXPECT_EQ(client.connectToHost("localhost", 0, 100), INVALID_PORT);
    // Names under .invalid are reserved and never resolve, so this fails the same way on any
    // network.
    EXPECT_EQ(client.connectToHost("no-such-host.invalid", port, 100), INVALID_IP);
    // None of the six refused connects may leave a bound socket behind; the client still reports
    // the empty endpoint.
    EXPECT_EQ(client.getLocalEndpoint(), Endpoint());
    ASSERT_EQ(client.connectToHost("localhost", port, 2000), SUCCESS);
    // localhost may also stand for ::1, where this server does not listen. The connect must still
    // end at the IPv4 address.
    EXPECT_EQ(client.getRemoteEndpoint(), withPort(v4, port));
    // While connected, the client refuses a new connect by name or by endpoint; only after close()
    // does the next one go through.
    EXPECT_EQ(client.connectToHost("localhost", port, 2000), INVALID_USAGE);
    EXPECT_EQ(client.connect(withPort(v4, port), 2000), INVALID_USAGE);
    client.close();
    ASSERT_EQ(client.connectToHost("127.0.0.1", port, 2000), SUCCESS);
    // One accepted connection for each of the two successful connects, before and after the
    // close().
    EXPECT_EQ(log->waitFor(2).size(), 2u);
}

TEST(UdpIPv6, PacketsFromTwoSendersArePutTogetherPerSender) {
    REQUIRE_IPV6();
    UdpSocket receiver;
    UdpSocket first;
    UdpSocket second;
    ASSERT_EQ(receiver.bind(v6), SUCCESS);
    ASSERT_EQ(first.bind(v6), SUCCESS);
    ASSERT_EQ(second.bind(v6), SUCCESS);
    // Read after the bind, because v6 has port 0 and the senders need the number that the system
    // picked.
    const Endpoint to = receiver.getLocalEndpoint();
    EXPECT_EQ(to.family(), AddressFamily::IPv6);
    // Packets of two datagrams each, so the datagrams of the two senders interleave at the receiver.
    const std::string a(40000, 'a');
    // 40000 bytes do not fit one datagram of 32768 payload bytes, so a second one carries the
    // remaining 7232. Different letters make a mix-up between the senders show in the payload.
    const std::string b(40000, 'b');
    ASSERT_EQ(first.writePacket(to, a), SUCCESS);
    ASSERT_EQ(second.writePacket(to, b), SUCCESS);
    // Each sender's long packet has been written before its short one is queued, which fixes the
    // order per sender. Between the two senders no order is fixed, and none is checked.
    ASSERT_EQ(second.writePacketAsync(to, std::string("b2")), SUCCESS);
    ASSERT_EQ(first.writePacketAsync(to, std::string("a2")), SUCCESS);

    // Grouped by sender so that the comparison below checks content and order for one sender at a
    // time, however the four packets interleave.
    std::map<Endpoint, std::vector<std::string>> received;
    for (int i = 0; i < 4; ++i) {
        std::string payload;
        Endpoint sender;
        ASSERT_EQ(receiver.receivePacket(payload, sender), SUCCESS);
        received[sender].push_back(payload);
    }
    EXPECT_EQ(received[first.getLocalEndpoint()], (std::vector<std::string>{a, "a2"}));
    EXPECT_EQ(received[second.getLocalEndpoint()], (std::vector<std::string>{b, "b2"}));
}

TEST(UdpIPv6, WildcardSocketTalksToBothFamilies) {
    REQUIRE_IPV6();
    const Endpoint any = Endpoint::any(0);
    if (any.family() != AddressFamily::IPv6) GTEST_SKIP() << "this system opens no dual-stack sockets";
    UdpSocket server;
    UdpSocket client4;
    UdpSocket client6;
    ASSERT_EQ(server.bind(any), SUCCESS);
    ASSERT_EQ(client4.bind(v4), SUCCESS);
    ASSERT_EQ(client6.bind(v6), SUCCESS);
    const std::uint16_t port = server.getLocalPort();
    // An IPv4 socket cannot reach an IPv6 address; nothing is sent or queued.
    EXPECT_EQ(client4.writePacket(withPort(v6, port), std::string("x")), INVALID_IP);
    // The queued form must refuse at the call as well, since an error found later by the queue
    // could not be returned here.
    EXPECT_EQ(client4.writePacketAsync(withPort(v6, port), std::string("x")), INVALID_IP);
    EXPECT_EQ(client4.write(Endpoint(), std::string("x")), INVALID_IP);

    ASSERT_EQ(client4.writePacket(withPort(v4, port), std::string("from four")), SUCCESS);
    ASSERT_EQ(client6.writePacket(withPort(v6, port), std::string("from six")), SUCCESS);
    // Keyed by payload, because the packets of the two clients may arrive in either order.
    std::map<std::string, Endpoint> senders;
    for (int i = 0; i < 2; ++i) {
        std::string payload;
        std::string senderIP;
        std::uint16_t senderPort = 0;
        ASSERT_EQ(server.receivePacket(payload, senderIP, senderPort), SUCCESS);
        Endpoint sender;
        // This overload gives the sender as text and port. Turning them back into an Endpoint
        // allows the comparison with the client's own endpoint, and gives the target for the
        // answer below.
        ASSERT_EQ(Endpoint::fromAddress(senderIP, senderPort, sender), SUCCESS);
        senders[payload] = sender;
    }
    EXPECT_EQ(senders["from four"], client4.getLocalEndpoint());
    EXPECT_EQ(senders["from four"].address(), "127.0.0.1");
    EXPECT_EQ(senders["from six"], client6.getLocalEndpoint());

    // Answers go back to either family from the one socket.
    ASSERT_EQ(server.writePacket(senders["from four"], std::string("to four")), SUCCESS);
    ASSERT_EQ(server.writePacket(senders["from six"], std::string("to six")), SUCCESS);
    std::string payload;
    Endpoint sender;
    ASSERT_EQ(client4.receivePacket(payload, sender), SUCCESS);
    EXPECT_EQ(payload, "to four");
    // The answer must come from the address the client wrote to, in the client's own family,
    // although the server's socket is an IPv6 one.
    EXPECT_EQ(sender, withPort(v4, port));
    ASSERT_EQ(client6.receivePacket(payload, sender), SUCCESS);
    EXPECT_EQ(payload, "to six");
    EXPECT_EQ(sender, withPort(v6, port));
}

TEST(UdpEndpoint, BindChecksAndCallbackWithEndpoints) {
    UdpSocket socket;
    EXPECT_EQ(socket.bind(Endpoint()), INVALID_IP);
    // v4 has port 0 too, yet the error is about the socket, which is not bound.
    EXPECT_EQ(socket.write(v4, std::string("x")), NOT_READY);
    EXPECT_EQ(socket.getLocalEndpoint(), Endpoint());
    ASSERT_EQ(socket.bind(v4), SUCCESS);
    EXPECT_EQ(socket.bind(v4), INVALID_USAGE);
    // The refused second bind must leave the first in place.
    EXPECT_EQ(socket.getLocalEndpoint().address(), "127.0.0.1");

    // The callback uses these three by reference from the receive loop's thread, so `calls` is
    // touched only under the mutex, and the loop has to be ended by close() while they still
    // exist.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Endpoint>> calls;
    ASSERT_EQ(socket.receiveCallbackFrom([&](std::vector<std::uint8_t> payload, Endpoint sender, LumoError result) {
        const std::lock_guard<std::mutex> lock(mutex);
        // A failed receive is stored as the word "error", so that the check after close() can tell
        // it from a packet.
        calls.emplace_back(result == SUCCESS ? std::string(payload.begin(), payload.end()) : "error", sender);
        changed.notify_all();
    }),
              SUCCESS);
    UdpSocket peer;
    ASSERT_EQ(peer.bind(v4), SUCCESS);
    ASSERT_EQ(peer.writePacket(socket.getLocalEndpoint(), std::string("hello")), SUCCESS);
    {
        // The inner block gives the mutex back before close(): the callback takes the same mutex,
        // so a last call would be stuck for as long as it was held here.
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait too, so a packet that arrived before this
        // line is not missed.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !calls.empty(); }));
        EXPECT_EQ(calls[0].first, "hello");
        EXPECT_EQ(calls[0].second, peer.getLocalEndpoint());
    }
    // A close() that ends the loop's receive gives one more call with the error; one that the loop finds before
    // its next receive ends it without a call. Which of the two happens depends on the loop's thread, so both are
    // allowed, but never another packet.
    socket.close();
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_LE(calls.size(), 2u);
    if (calls.size() == 2) {
        EXPECT_EQ(calls[1].first, "error");
    }
}

} // namespace
