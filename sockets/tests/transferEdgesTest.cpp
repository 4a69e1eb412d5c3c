// SPDX-License-Identifier: MIT
// Edges of the transfers where a fault would pass unseen by the main-path tests: a reconnected object with bytes of
// the old connection still staged, the byte form's storage after huge packets, a UDP continuation that exactly
// completes its packet and looks like a start, synchronous and queued writes of large packets racing to a slow reader,
// queued writes gathered many at a time, raw queued writes beyond the small-write size, and address texts one step past
// a limit.
#include "allocationWatch.hpp"
#include "lumoTestSupport.hpp"
#include "tcpPair.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;

std::string text(const std::string& s) {
    return s;
}
std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The old peer sends two packets in one segment; the first is taken, the second is still staged when the same
// object is closed and connected elsewhere. The new connection's first packet must be the new peer's.
class TcpReconnect : public TcpPair {
protected:
    template <typename Payload> void stagedBytesStayWithTheOldConnection() {
        // More than one 256-byte chunk follows the first packet, so some of it is still staged, not only kept.
        ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("first") + peer::frameBytes(std::string(1000, 'o'))));
        Payload payload;
        ASSERT_EQ(receive(payload), SUCCESS);
        EXPECT_EQ(text(payload), "first");
        socket.close();

        std::uint16_t port = 0;
        const peer::Handle otherListener = peer::tcpListen(port);
        ASSERT_NE(otherListener, peer::none);
        ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
        const peer::Handle fresh = peer::tcpAccept(otherListener);
        ASSERT_NE(fresh, peer::none);
        ASSERT_TRUE(peer::sendAll(fresh, peer::frameBytes("from the new peer")));
        EXPECT_EQ(receive(payload), SUCCESS);
        EXPECT_EQ(text(payload), "from the new peer");
        peer::close(fresh);
        peer::close(otherListener);
    }
};

TEST_F(TcpReconnect, StagedBytesOfTheOldConnectionNeverReachTheNewOneAsText) {
    stagedBytesStayWithTheOldConnection<std::string>();
}

TEST_F(TcpReconnect, StagedBytesOfTheOldConnectionNeverReachTheNewOneAsBytes) {
    stagedBytesStayWithTheOldConnection<std::vector<std::uint8_t>>();
}

using TcpHugeBytes = TcpPair;

// Two 32 MiB packets into one byte vector, then a small one: afterwards the object must not pin tens of megabytes
// of its spare storage for the byte form until it is destroyed.
TEST_F(TcpHugeBytes, StorageOfHugePacketsIsGivenBackAfterThem) {
    const std::string huge(32 << 20, 'h');
    const std::int64_t before = allocationWatch::liveBytes();
    std::thread writer([&] {
        EXPECT_TRUE(peer::sendAll(remote, peer::frameBytes(huge) + peer::frameBytes(huge) + peer::frameBytes("small")));
    });
    bool whole = true;
    {
        std::vector<std::uint8_t> payload;
        for (int i = 0; i < 2 && whole; ++i) {
            EXPECT_EQ(receive(payload, 20000), SUCCESS);
            whole = payload.size() == huge.size();
        }
    }
    if (!whole) socket.close();
    writer.join();
    ASSERT_TRUE(whole) << "a huge packet did not arrive whole";
    std::vector<std::uint8_t> payload;
    ASSERT_EQ(receive(payload), SUCCESS);
    EXPECT_EQ(text(payload), "small");
    if (allocationWatch::liveBytes() == 0) GTEST_SKIP() << "the library's allocations are not visible here";
    EXPECT_LT(allocationWatch::liveBytes() - before, std::int64_t(4) << 20);
}

using UdpBoundary = UdpPair;

// A packet of exactly two full datagrams whose second one starts with the frame marker and a length larger than a
// datagram: it completes the kept packet, so it is its continuation, not the start of another packet.
TEST_F(UdpBoundary, AFullContinuationThatCompletesItsPacketIsNoNewStart) {
    constexpr std::size_t datagram = 32768;
    std::string payload(2 * datagram - 6, 'p');
    // Frame byte `datagram` is payload byte datagram - 5: there the second datagram begins.
    payload.replace(datagram - 5, 5, std::string("\x7C\x00\x01\x00\x00", 5));
    const std::string frame = peer::frameBytes(payload);
    ASSERT_EQ(frame.size(), 2 * datagram);
    ASSERT_TRUE(peer::udpSend(remote, port, frame.substr(0, datagram)));
    ASSERT_TRUE(peer::udpSend(remote, port, frame.substr(datagram)));
    const UdpReceived received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload.size(), payload.size());
    EXPECT_TRUE(received.payload == payload) << "the packet came back changed";
}

// Packet `sequence` of writer `writer`: its first bytes name both, every byte follows from them.
std::string racingPacket(int writer, int sequence, std::size_t size) {
    std::string packet(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        packet[i] = static_cast<char>((writer * 131 + sequence * 31 + i) & 0xFF);
    packet[0] = static_cast<char>(writer);
    packet[1] = static_cast<char>(sequence);
    return packet;
}

using TcpRacingWrites = TcpPair;

// A synchronous writer and a queued writer send large packets at once to a reader that takes its time, so both
// wait for room in the middle of a packet: their frames must still arrive whole, each writer's in its order.
TEST_F(TcpRacingWrites, SynchronousAndQueuedLargePacketsNeverInterleave) {
    constexpr int packetsEach = 8;
    constexpr std::size_t size = 1 << 20;
    std::atomic<int> failures{0};
    std::thread synchronous([&] {
        for (int i = 0; i < packetsEach; ++i)
            if (socket.writePacket(racingPacket(0, i, size)) != SUCCESS) ++failures;
    });
    std::thread queued([&] {
        for (int i = 0; i < packetsEach; ++i)
            if (socket.writePacketAsync(racingPacket(1, i, size)) != SUCCESS) ++failures;
    });
    int next[2] = {0, 0};
    const auto readAll = [&] {
        for (int received = 0; received < 2 * packetsEach; ++received) {
            const std::string header = peer::receiveExactly(remote, 5);
            ASSERT_EQ(header.size(), 5u);
            ASSERT_EQ(header[0], '|') << "packet " << received << " does not start with a frame marker";
            const std::size_t length = (std::size_t(std::uint8_t(header[1])) << 24) |
                                       (std::size_t(std::uint8_t(header[2])) << 16) |
                                       (std::size_t(std::uint8_t(header[3])) << 8) | std::uint8_t(header[4]);
            ASSERT_EQ(length, size) << "packet " << received;
            std::string body;
            while (body.size() < size + 1) {
                // Small reads with pauses keep the writers waiting for room.
                const std::string piece =
                    peer::receiveExactly(remote, std::min<std::size_t>(16384, size + 1 - body.size()));
                ASSERT_FALSE(piece.empty());
                body += piece;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const int writer = body[0];
            ASSERT_TRUE(writer == 0 || writer == 1) << "packet " << received;
            ASSERT_TRUE(body.compare(0, size, racingPacket(writer, next[writer], size)) == 0)
                << "packet " << received << " of writer " << writer << " came mixed";
            ASSERT_EQ(body.back(), '|');
            ++next[writer];
        }
    };
    readAll();
    // Ends writes still blocked after a failure above.
    if (HasFatalFailure()) socket.close();
    synchronous.join();
    queued.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(next[0], packetsEach);
    EXPECT_EQ(next[1], packetsEach);
}

using TcpQueuedWrites = TcpPair;

// The bytes that arrive until `expected.size()` have, compared with `expected`: the first differing offset, or
// expected.size() when all are the same.
std::size_t sameUntil(peer::Handle remote, const std::string& expected) {
    const std::string arrived = peer::receiveExactly(remote, expected.size(), 20000);
    std::size_t same = 0;
    while (same < arrived.size() && arrived[same] == expected[same])
        ++same;
    return same;
}

// While the peer does not read, queued packets pile up behind a large one and go out many in one gathered send
// later (more parts than a send takes on the stack); raw queued writes larger than the small-write size go out whole.
// (Packets and raw data queued together may be reordered, so each kind has its own round.) Every byte arrives, in
// order.
TEST_F(TcpQueuedWrites, ManySmallPacketsAndLargeRawWritesArriveInOrder) {
    std::string packets;
    const std::string filler(16 << 20, 'f');
    ASSERT_EQ(socket.writePacketAsync(filler), SUCCESS);
    packets += peer::frameBytes(filler);
    for (int i = 0; i < 40; ++i) {
        const std::string packet = "packet " + std::to_string(i) + std::string(5000, static_cast<char>('A' + i));
        ASSERT_EQ(socket.writePacketAsync(packet), SUCCESS);
        packets += peer::frameBytes(packet);
    }
    EXPECT_EQ(sameUntil(remote, packets), packets.size()) << "the queued packets arrived changed or out of order";

    std::string raw;
    for (const std::size_t size : {4097u, 70000u, 3u << 20}) {
        const std::string bytes(size, static_cast<char>('a' + size % 26));
        ASSERT_EQ(socket.writeAsync(bytes.data(), bytes.size()), SUCCESS);
        raw += bytes;
    }
    EXPECT_EQ(sameUntil(remote, raw), raw.size()) << "the raw queued writes arrived changed or out of order";
}

// One step past each limit of the address text.
TEST(EndpointLimits, TextsOnePastALimitAreRefused) {
    const char* refused[] = {
        "[1:2:3:4:5:6:7:8:9]:1",  // nine groups
        "[1::2:3:4:5:6:7:8:9]:1", // nine groups beside a "::"
        "[1::2:3:4:5:6:7:8]:1",   // "::" standing for no group at all
        "[::1::2]:1",             // two "::"
        "[1::2::3]:1",
        "1.2.3.256:1",
        "1.2.3.4:65536",
    };
    for (const char* text : refused) {
        Endpoint out = Endpoint::loopback(7);
        EXPECT_EQ(Endpoint::parse(text, out), WRONG_PARAMETERS) << text;
        EXPECT_EQ(out, Endpoint::loopback(7)) << text;
    }
}

} // namespace
