// SPDX-License-Identifier: MIT
// Queued writes when the object's sender thread cannot start (thread creation failed through the interposed
// pthread_create): each form, small or large, TCP or UDP, is refused with OUT_OF_MEMORY, counts nothing as queued and
// never goes out later; the next write once threads start again goes out alone.
#include "interposedCalls.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

// Makes thread creation fail for the length of a scope and checks what a queued write does then.
// Each round uses a fresh socket, so its first queued write falls inside the shortage. The guard's
// destructor clears the flag at the closing brace, before a second write that must succeed. A
// plain peer socket then reads that write's exact bytes and confirms that nothing else comes.
struct NoThreads {
    NoThreads() { interposed::failThreadCreation = true; }
    ~NoThreads() { interposed::failThreadCreation = false; }
};

TEST(QueueShortage, AWriteWhoseSenderCannotStartIsRefusedAndNeverSent) {
    const std::string small(100, 's');
    const std::string large(3 * 4096, 'l'); // past the size that is copied into a pooled block
    const struct {
        const char* what;
        std::function<LumoError(TcpSocket&, const std::string&)> write;
        // What the peer must see for a payload. A packet gains 6 bytes, a mark at each end and a
        // 4-byte length, so the 18 characters of "after small packet" arrive as 24; raw bytes
        // arrive unchanged.
        std::function<std::string(const std::string&)> onTheWire;
    } tcpForms[] = {
        {"small packet", [](TcpSocket& s, const std::string& b) { return s.writePacketAsync(b); }, peer::frameBytes},
        {"large packet", [](TcpSocket& s, const std::string& b) { return s.writePacketAsync(b); }, peer::frameBytes},
        {"small raw bytes", [](TcpSocket& s, const std::string& b) { return s.writeAsync(b); },
         [](const std::string& b) { return b; }},
        {"large raw bytes", [](TcpSocket& s, const std::string& b) { return s.writeAsync(b); },
         [](const std::string& b) { return b; }},
    };
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    int n = 0;
    for (const auto& form : tcpForms) {
        SCOPED_TRACE(form.what);
        // Relies on the table's order, small and large in turn: n = 0 and 2 take the 100 bytes, 1
        // and 3 the 12288. A form added or moved must keep that alternation.
        const std::string& refused = n++ % 2 == 0 ? small : large;
        TcpSocket client;
        // Connects before the shortage begins, so the write alone meets it. The system completes
        // the handshake from the listener's backlog, which lets one thread connect first and
        // accept afterwards.
        ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
        const peer::Handle remote = peer::tcpAccept(listener);
        ASSERT_NE(remote, peer::none);
        {
            const NoThreads shortage;
            EXPECT_EQ(form.write(client, refused), OUT_OF_MEMORY);
            EXPECT_EQ(client.queuedBytes(), 0u);
        }
        const std::string after = "after " + std::string(form.what);
        ASSERT_EQ(form.write(client, after), SUCCESS);
        const std::string expected = form.onTheWire(after);
        // Reads just the expected length. Had the refused bytes gone out first, they would be at
        // the front here and the comparison would fail.
        EXPECT_EQ(peer::receiveExactly(remote, expected.size()), expected);
        client.close();
        // Closing the client ends the stream, so this collects whatever followed the expected
        // bytes without waiting for the full time-out.
        EXPECT_EQ(peer::receiveUntilClosed(remote), "") << "the refused write went out after all";
        peer::close(remote);
    }
    peer::close(listener);
}

TEST(QueueShortage, AUdpWriteWhoseSenderCannotStartIsRefusedAndNeverSent) {
    std::uint16_t remotePort = 0;
    const peer::Handle remote = peer::udpBind(remotePort);
    ASSERT_NE(remote, peer::none);
    const Endpoint to = Endpoint::loopback(remotePort);
    for (const bool packet : {true, false}) {
        SCOPED_TRACE(packet ? "packet" : "raw datagram");
        UdpSocket socket;
        ASSERT_EQ(socket.bind(Endpoint::loopback(0)), SUCCESS);
        // Captures `packet` and `socket` by reference, so the refused and the accepted write take
        // the same form on the same socket.
        const auto write = [&](const std::string& bytes) {
            return packet ? socket.writePacketAsync(to, bytes) : socket.writeAsync(to, bytes);
        };
        {
            const NoThreads shortage;
            EXPECT_EQ(write("refused"), OUT_OF_MEMORY);
            EXPECT_EQ(socket.queuedBytes(), 0u);
        }
        ASSERT_EQ(write("after"), SUCCESS);
        std::string bytes;
        std::uint16_t from = 0;
        ASSERT_TRUE(peer::udpReceive(remote, bytes, from));
        // The first datagram to arrive must already be the second write: 11 bytes as a packet, 5
        // as a raw datagram.
        EXPECT_EQ(bytes, packet ? peer::frameBytes("after") : std::string("after"));
        socket.close();
        // UDP has no close for the peer to see, so silence for 200 ms stands for nothing more
        // being sent.
        EXPECT_FALSE(peer::udpReceive(remote, bytes, from, 200)) << "the refused write went out after all";
    }
    peer::close(remote);
}

} // namespace
