// SPDX-License-Identifier: MIT
// TcpSocket connection lifecycle: argument checks, refused and unanswered connects, address queries, close.
#include "lumoTestSupport.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

// The port is checked before the address: the first row has both wrong and must report
// INVALID_PORT. One socket goes through all the rows, so a refused call must leave nothing behind
// that changes the next result.
TEST(TcpConnect, ArgumentsAreCheckedInOrder) {
    TcpSocket socket;
    struct Case {
        const char* name;
        std::uint32_t ip;
        std::uint16_t port;
        LumoError expected;
    };
    const Case cases[] = {
        {"port 0 before a bad address", 0xFFFFFFFFu, 0, INVALID_PORT},
        {"port 0 with address 0", 0, 0, INVALID_PORT},
        {"port 0 with a good address", peer::loopback(), 0, INVALID_PORT},
        {"all-ones address", 0xFFFFFFFFu, 80, INVALID_IP},
        {"zero address", 0, 80, INVALID_IP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(socket.connect(c.ip, c.port, 100), c.expected);
        EXPECT_EQ(socket.getLocalPort(), 0);
    }
    EXPECT_EQ(socket.connectToIP("255.255.255.255", 80, 100), INVALID_IP);
    EXPECT_EQ(socket.connectToIP("not an address", 80, 100), INVALID_IP);
    EXPECT_EQ(socket.connectToIP("", 80, 100), INVALID_IP);
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
    // network. A failed lookup is reported like a malformed address.
    EXPECT_EQ(socket.connectToHostname("no-such-host.invalid", 80, 100), INVALID_IP);
}

// Nothing listens on the port, so loopback refuses at once and the result is CONNECTION_FAILED,
// not TIMEOUT. The queries and the write then show that no half-open state remains.
TEST(TcpConnect, RefusedConnectLeavesTheObjectInactive) {
    const std::uint16_t port = peer::unusedTcpPort();
    ASSERT_NE(port, 0);
    TcpSocket socket;
    EXPECT_EQ(socket.connect(peer::loopback(), port, 500), CONNECTION_FAILED);
    EXPECT_EQ(socket.getRemoteIP(), "");
    EXPECT_EQ(socket.getLocalPort(), 0);
    EXPECT_EQ(socket.write("x"), NOT_READY);
}

// A loopback listener that never accepts, with its backlog filled, leaves further connects unanswered.
class UnansweredPeer : public ::testing::Test {
protected:
    void SetUp() override {
        listener = peer::tcpListen(port, 0);
        ASSERT_NE(listener, peer::none);
        // A backlog of 0 may still admit a connection or so, hence several fillers. They are
        // non-blocking because those beyond the backlog would otherwise hang here, and they stay
        // open until TearDown so the queue remains full.
        for (int i = 0; i < 8; ++i)
            fillers.push_back(peer::tcpConnectNonBlocking(port));
        // Gives the fillers' handshakes time to occupy the queue before a test connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void TearDown() override {
        for (peer::Handle filler : fillers)
            peer::close(filler);
        peer::close(listener);
    }
    std::uint16_t port = 0;
    peer::Handle listener = peer::none;
    std::vector<peer::Handle> fillers;
};

// A timeout of 0 means no waiting, not waiting without limit. The 400 ms bound leaves room for a
// slow machine.
TEST_F(UnansweredPeer, ZeroTimeoutGivesUpAtOnce) {
    TcpSocket socket;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.connect(peer::loopback(), port, 0), TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(socket.getLocalPort(), 0);
}

TEST_F(UnansweredPeer, TimeoutIsHonoured) {
    TcpSocket socket;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.connectToIP("127.0.0.1", port, 300), TIMEOUT);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound sits 50 ms under the requested 300 to allow for coarse timers. The upper one
    // is wide, and only has to rule out the system's own much longer connect timeout.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(TcpConnect, InactiveObjectQueriesAndCloseAreHarmless) {
    TcpSocket socket;
    EXPECT_EQ(socket.getRemoteIP(), "");
    EXPECT_EQ(socket.getPublicIP(), "");
    EXPECT_EQ(socket.getRemotePort(), 0);
    EXPECT_EQ(socket.getLocalPort(), 0);
    socket.close();
    socket.close();
    EXPECT_EQ(socket.getLocalPort(), 0);
}

TEST(TcpConnect, ConnectedObjectReportsBothEnds) {
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    TcpSocket socket;
    // The connect succeeds before tcpAccept() is called, because the kernel completes the
    // handshake for a listening socket by itself.
    ASSERT_EQ(socket.connectToHostname("localhost", port, 2000), SUCCESS);
    const peer::Handle server = peer::tcpAccept(listener);
    ASSERT_NE(server, peer::none);
    EXPECT_EQ(socket.getRemoteIP(), "127.0.0.1");
    EXPECT_EQ(socket.getPublicIP(), "127.0.0.1");
    EXPECT_EQ(socket.getRemotePort(), port);
    EXPECT_NE(socket.getLocalPort(), 0);

    // A connected (or listening) object refuses a second connect with otherwise valid arguments.
    EXPECT_EQ(socket.connect(peer::loopback(), port, 100), INVALID_USAGE);

    // After close() the object is Inactive again and can connect anew.
    socket.close();
    EXPECT_EQ(socket.getRemotePort(), 0);
    // An empty result means the peer saw the connection end without any stray bytes.
    EXPECT_EQ(peer::receiveUntilClosed(server, 2000), "");
    ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
    // The same listener yields a separate handle for the new connection, and "again" must arrive
    // on that one.
    const peer::Handle second = peer::tcpAccept(listener);
    EXPECT_NE(second, peer::none);
    EXPECT_EQ(socket.write("again"), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(second, 5), "again");
    socket.close();
    peer::close(second);
    peer::close(server);
    peer::close(listener);
}

// The accept callback owns the socket it is given, so it deletes it. After the refused connect the
// port is still reported, so the object keeps listening.
TEST(TcpConnect, ListeningObjectRefusesConnect) {
    TcpSocket socket;
    const std::uint16_t port =
        peer::listenOnFreePort(socket, 4, true, [](TcpSocket* accepted, LumoError) { delete accepted; });
    ASSERT_NE(port, 0);
    EXPECT_EQ(socket.connect(peer::loopback(), port, 100), INVALID_USAGE);
    EXPECT_EQ(socket.getLocalPort(), port);
    EXPECT_EQ(socket.getRemoteIP(), "");
}

TEST(TcpConnect, LocalAddressesAgree) {
    const auto addresses = TcpSocket::enumerateLocalIPs();
    TcpSocket socket;
    const std::string local = socket.getLocalIP();
    // A machine may have no address to list, and then getLocalIP() must be empty too.
    if (addresses.empty()) {
        EXPECT_EQ(local, "");
        return;
    }
    // getLocalIP() has to match the first listed address. The first member is the same in every
    // pair, and each address must convert to something other than the all-ones value that
    // connect() refuses.
    EXPECT_EQ(local, addresses.front().second);
    for (const auto& entry : addresses) {
        EXPECT_EQ(entry.first, addresses.front().first);
        EXPECT_NE(lumoUtils::sockets::convertIP(entry.second), 0xFFFFFFFFu) << entry.second;
    }
}

} // namespace
