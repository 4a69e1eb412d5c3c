// SPDX-License-Identifier: MIT
// UdpSocket datagrams and packets against plain peers: exact datagrams, reassembly per sender, failures.
#include "allocationWatch.hpp"
#include "lumoTestSupport.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::UdpSocket;

using UdpSend = UdpPair;

TEST_F(UdpSend, PacketsAreExactDatagrams) {
    std::string datagram;
    std::uint16_t from = 0;
    ASSERT_EQ(socket.writePacket(peer::loopback(), remotePort, std::string("abc")), SUCCESS);
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    // A frame is the marker 0x7C, the payload length in four bytes with the highest first, the
    // payload, and the marker again: 1 + 4 + 3 + 1 = 9 bytes. The explicit length keeps the string
    // from ending at the first zero byte, and the split literal keeps "abc" from being read as
    // more hex digits of \x03.
    EXPECT_EQ(datagram, std::string("\x7C\0\0\0\x03"
                                    "abc\x7C",
                                    9));
    EXPECT_EQ(from, port);

    // An empty payload is still a packet: the six frame bytes are sent with a length of zero.
    ASSERT_EQ(socket.writePacket(peer::loopback(), remotePort, std::vector<std::uint8_t>()), SUCCESS);
    ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
    EXPECT_EQ(datagram, std::string("\x7C\0\0\0\0\x7C", 6));
}

TEST_F(UdpSend, LongWritesAreSplitIntoFullDatagrams) {
    // The list holds the expected datagram sizes in the order of arrival, and packet chooses
    // between writePacket(), which adds six frame bytes, and the raw write().
    struct Case {
        const char* name;
        std::size_t length;
        bool packet;
        std::vector<std::size_t> datagrams;
    };
    // A datagram carries at most 32768 bytes. Raw 70000 gives 2 * 32768 + 4464; packet 40000
    // becomes 40006 bytes, so 32768 + 7238; packet 32762 fills one datagram exactly. A raw write
    // of length 0 still sends one empty datagram.
    const Case cases[] = {
        {"raw 32768", 32768, false, {32768}},
        {"raw 0", 0, false, {0}},
        {"raw 70000", 70000, false, {32768, 32768, 4464}},
        {"packet 40000", 40000, true, {32768, 7238}},
        {"packet 32762", 32762, true, {32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data(c.length, 'd');
        ASSERT_EQ(c.packet ? socket.writePacket(peer::loopback(), remotePort, data)
                           : socket.write(peer::loopback(), remotePort, data.data(), data.size()),
                  SUCCESS);
        for (const std::size_t expected : c.datagrams) {
            std::string datagram;
            std::uint16_t from = 0;
            ASSERT_TRUE(peer::udpReceive(remote, datagram, from));
            EXPECT_EQ(datagram.size(), expected);
        }
        // Lengths that fill the last datagram exactly could tempt a splitting loop into sending an
        // empty one at the end, which the size checks above would not notice.
        EXPECT_FALSE(peer::readable(remote, 50)) << "an extra datagram was sent";
    }
}

TEST_F(UdpSend, OversizedPayloadIsRefused) {
    const char byte = 'x';
    // 0x100000000 is 4294967296, one more than the four length bytes can express. Only one byte
    // really exists behind the pointer, so the refusal has to come before the payload is read or
    // copied.
    EXPECT_EQ(socket.writePacket(peer::loopback(), remotePort, &byte, 0x100000000ull), WRONG_PARAMETERS);
    EXPECT_EQ(socket.writePacketAsync(peer::loopback(), remotePort, &byte, 0x100000000ull), WRONG_PARAMETERS);
    // This covers the queued call too: a refused packet must not leave even its header on the
    // wire.
    EXPECT_FALSE(peer::readable(remote, 100));
}

using UdpReceive = UdpPair;

TEST_F(UdpReceive, PacketsWithTheirSender) {
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("abc")));
    UdpReceived received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "abc");
    EXPECT_EQ(received.senderIP, "127.0.0.1");
    EXPECT_EQ(received.senderPort, remotePort);

    // An empty packet counts as a success. The payload starts as "before" in each UdpReceived, so
    // "" shows that the receive really replaced it.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("")));
    received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "");

    // A wrong end marker is accepted.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("xy").substr(0, 7) + "#"));
    // The frame of "xy" has 8 bytes, so substr(0, 7) drops just the end marker and '#' takes its
    // place. The announced length alone decides where the packet ends.
    received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "xy");

    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("vec")));
    // The fixture's receive() fills a string, so the vector overload needs its own bounded call
    // here.
    std::vector<std::uint8_t> bytes;
    std::string senderIP;
    std::uint16_t senderPort = 0;
    ASSERT_TRUE(peer::finishesWithin(
        5000, [&] { EXPECT_EQ(socket.receivePacket(bytes, senderIP, senderPort), SUCCESS); }, [&] { socket.close(); }));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'v', 'e', 'c'}));
}

TEST_F(UdpReceive, MultiDatagramPacketCompletesWithTheLastDatagram) {
    // The pattern repeats every 251 bytes, which does not divide 32768. A second datagram copied
    // to the wrong offset, or over the first, would therefore change the content and not just the
    // size.
    std::string payload(40000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i % 251);
    const std::string bytes = peer::frameBytes(payload);
    ASSERT_TRUE(peer::udpSend(remote, port, bytes.substr(0, 32768)));
    ASSERT_TRUE(peer::udpSend(remote, port, bytes.substr(32768)));
    // One call has to take both datagrams, 32768 and 7238 bytes, and return only when the frame is
    // complete.
    const UdpReceived received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, payload);
}

TEST_F(UdpReceive, InterleavedSendersAreAssembledSeparately) {
    std::uint16_t otherPort = 0;
    const peer::Handle other = peer::udpBind(otherPort);
    ASSERT_NE(other, peer::none);
    // The frames have 16 and 14 bytes. The cut at 7 leaves the first sender with a full header and
    // two payload bytes; the cut at 3 falls inside the length field, so the second sender's length
    // is unknown until its next datagram.
    const std::string first = peer::frameBytes(std::string(10, 'A'));
    const std::string second = peer::frameBytes(std::string(8, 'B'));
    ASSERT_TRUE(peer::udpSend(remote, port, first.substr(0, 7)));
    ASSERT_TRUE(peer::udpSend(other, port, second.substr(0, 3)));
    ASSERT_TRUE(peer::udpSend(other, port, second.substr(3)));
    ASSERT_TRUE(peer::udpSend(remote, port, first.substr(7)));

    // This call reads the first three datagrams: it sets aside the 7 bytes from remote and returns
    // the other sender's packet, which completes first. The next call then needs only the last
    // datagram to finish the packet of 'A's.
    UdpReceived received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, std::string(8, 'B'));
    EXPECT_EQ(received.senderPort, otherPort);
    received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, std::string(10, 'A'));
    EXPECT_EQ(received.senderPort, remotePort);
    peer::close(other);
}

TEST_F(UdpReceive, SurplusAfterAPacketStartsTheSendersNextPacket) {
    // The datagram has 13 bytes: the 9 of the "one" frame, then the start marker and three of the
    // four length bytes of "two". Those four must be kept for this sender after "one" is returned.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("one") + peer::frameBytes("two").substr(0, 4)));
    UdpReceived received = receive();
    EXPECT_EQ(received.payload, "one");
    // The pending bytes take the next datagram without a marker check.
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("two").substr(4)));
    // The second datagram begins with the last length byte, 0x03, not with a marker. Taken as the
    // start of a new packet it would be refused, and "two" would be lost.
    received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "two");
}

TEST_F(UdpReceive, AnnouncedLengthCostsMemoryOnlyAsItsBytesArrive) {
    // Five bytes from one sender announcing a packet of almost 16 MiB, then a whole small packet from another: a
    // few such datagrams from many senders must not pin megabytes each.
    std::uint16_t otherPort = 0;
    const peer::Handle other = peer::udpBind(otherPort);
    ASSERT_NE(other, peer::none);
    const std::uint32_t announced = 16000000;
    std::string header = "|";
    // The length goes out highest byte first: 16000000 is 0x00F42400, so the bytes are 00 F4 24
    // 00.
    for (const int shift : {24, 16, 8, 0})
        header += static_cast<char>((announced >> shift) & 0xFF);
    ASSERT_TRUE(peer::udpSend(remote, port, header));
    ASSERT_TRUE(peer::udpSend(other, port, peer::frameBytes("small")));
    UdpReceived received;
    // The header arrived first, so this one receive has to take it in and keep it pending before
    // it can return "small". The measurement thus covers the moment when a buffer of the announced
    // size might be reserved.
    const std::size_t largest = allocationWatch::largestDuring([&] { received = receive(); });
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "small");
    EXPECT_EQ(received.senderPort, otherPort);
    peer::close(other);
    // Every receive allocates a datagram buffer of 32772 bytes; not seeing it means the library's allocations do
    // not come through this program's operator new.
    if (largest < 32772) GTEST_SKIP() << "the library's allocations are not visible here";
    // The limit of 1 MiB lies well above the 32772-byte datagram buffer and well below the
    // announced 16000000 bytes, so it separates the two cases clearly.
    EXPECT_LT(largest, std::size_t(1) << 20);
}

// A frame cut into datagrams of the given sizes (the last takes the rest).
std::vector<std::string> cutFrame(const std::string& frame, const std::vector<std::size_t>& sizes) {
    std::vector<std::string> datagrams;
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        // Once the frame is used up the remaining sizes are ignored, so no empty datagram is
        // produced. With {32768}, a frame of 50006 bytes gives 32768 and 17238, and one of 107
        // bytes gives a single datagram, since substr() stops at the end.
        if (at >= frame.size()) break;
        datagrams.push_back(frame.substr(at, size));
        at += size;
    }
    if (at < frame.size()) datagrams.push_back(frame.substr(at));
    return datagrams;
}

// Two seeds less than 251 apart differ at every position, so a packet mixed up with another of the
// same size is noticed. The values run from 0 to 250 and include the marker byte 0x7C, so a
// receiver cannot take such a byte inside the payload for a frame start.
std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
    return bytes;
}

TEST_F(UdpReceive, LostLastDatagramDoesNotJamTheSender) {
    // The short last datagram of a two-datagram packet is lost. The next packet starts a datagram of its own and
    // must not be appended to the broken one; every later packet of that sender arrives.
    const std::string lost = peer::frameBytes(patterned(40000, 1));
    // Only 32768 of the 40006 frame bytes are sent, which leaves the receiver waiting for 7238
    // more from this sender.
    ASSERT_TRUE(peer::udpSend(remote, port, lost.substr(0, 32768)));
    std::vector<std::string> payloads;
    // Even rounds send a little over 50000 bytes in two datagrams, odd rounds about 100 bytes in
    // one, so both a full and a short datagram follow earlier traffic. The first one after the
    // loss is a full datagram.
    for (unsigned i = 0; i < 20; ++i)
        payloads.push_back(patterned(i % 2 == 0 ? 50000 + i : 100 + i, i + 2));
    for (const std::string& payload : payloads) {
        for (const std::string& datagram : cutFrame(peer::frameBytes(payload), {32768}))
            ASSERT_TRUE(peer::udpSend(remote, port, datagram));
        // Each packet is received before the next is sent, so a jam shows at the packet that
        // caused it.
        const UdpReceived received = receive(2000);
        ASSERT_EQ(received.result, SUCCESS);
        EXPECT_EQ(received.payload.size(), payload.size());
        // The comparison sits inside EXPECT_TRUE so that a failure does not print tens of
        // thousands of bytes; the size check above gives the readable hint.
        EXPECT_TRUE(received.payload == payload);
    }
}

TEST_F(UdpReceive, ForeignSenderCuttingFramesAnywhereStillWorks) {
    // Another implementation may cut the frame stream into datagrams of any size: frames spanning datagrams, and
    // datagrams holding the end of one frame and the start of the next. Frames are longer than any datagram here,
    // so each datagram completes at most one packet and can be checked as it goes.
    std::string stream;
    std::vector<std::string> payloads;
    // Entry k is the stream offset just past frame k, which tells the sending loop when that
    // packet is complete.
    std::vector<std::size_t> ends;
    // Payloads have 1500 to 4499 bytes, so the shortest frame is 1506 bytes, while a datagram has
    // at most 1500.
    for (unsigned i = 0; i < 30; ++i) {
        payloads.push_back(patterned(1500 + (i * 977) % 3000, i));
        stream += peer::frameBytes(payloads.back());
        ends.push_back(stream.size());
    }
    // A fixed start value makes the cuts the same in each run, so a failure can be repeated. The
    // unsigned arithmetic may wrap, which is well defined.
    unsigned state = 12345;
    std::size_t at = 0;
    std::size_t next = 0;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        // The size is 1 to 1500 bytes, taken from the upper bits of the state, and is cut down at
        // the end so that the stream is sent exactly.
        const std::size_t size = std::min<std::size_t>(1 + (state >> 16) % 1500, stream.size() - at);
        ASSERT_TRUE(peer::udpSend(remote, port, stream.substr(at, size)));
        at += size;
        // Until the current frame's last byte is sent, a receive would only block. The index stays
        // in range: next reaches 30 only when the final byte has gone out, and the loop ends
        // before another lookup.
        if (ends[next] > at) continue;
        const UdpReceived received = receive(2000);
        ASSERT_EQ(received.result, SUCCESS) << "packet " << next;
        ASSERT_TRUE(received.payload == payloads[next]) << "packet " << next;
        ++next;
    }
    EXPECT_EQ(next, payloads.size());
}

TEST_F(UdpReceive, StrayEmptyAndOversizedDatagrams) {
    struct Case {
        const char* name;
        std::string datagram;
        LumoError expected;
    };
    // The limit applies to the single datagram, not to the packet: a payload of 40000 bytes is
    // legal when split, but not in one piece. The last row is the smallest refused size, 32763 + 6
    // = 32769. An empty datagram has a result of its own, NOT_CONNECTED.
    const Case cases[] = {
        {"no start marker", "stray", UNKNOWN},
        {"empty datagram", "", NOT_CONNECTED},
        {"longer than 32768 bytes", peer::frameBytes(std::string(40000, 'o')), UNKNOWN},
        {"one byte longer than 32768", peer::frameBytes(std::string(32763, 'o')), UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer::udpSend(remote, port, c.datagram));
        UdpReceived received = receive();
        EXPECT_EQ(received.result, c.expected);
        // A refused datagram leaves the payload as it was but still fills in the sender, so the
        // caller can tell where the bad data came from.
        EXPECT_EQ(received.payload, "before");
        EXPECT_EQ(received.senderIP, "127.0.0.1");
        EXPECT_EQ(received.senderPort, remotePort);
        // Nothing is left pending: the sender's next packet is received normally.
        ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("fine")));
        // The good packet comes from the same sender as the refused datagram, so bytes wrongly
        // kept from that one would end up in front of it and spoil it.
        received = receive();
        EXPECT_EQ(received.result, SUCCESS);
        EXPECT_EQ(received.payload, "fine");
    }
}

TEST_F(UdpReceive, DatagramSentToAClosedPortDoesNotFailTheNextReceive) {
    // The "port unreachable" answer to that datagram must not surface as an error of this socket's next receive.
    const std::uint16_t closedPort = peer::closedUdpPort();
    ASSERT_NE(closedPort, 0);
    ASSERT_EQ(socket.writePacket(peer::loopback(), closedPort, std::string("gone")), SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // let the answer arrive first
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("alive")));
    const UdpReceived received = receive();
    // A single receive must return "alive"; an error here would mean that the caller has to retry
    // after writing to a peer that is gone.
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "alive");
    EXPECT_EQ(received.senderPort, remotePort);
}

TEST_F(UdpReceive, CloseFromAnotherThreadEndsABlockedReceive) {
    UdpReceived received;
    std::thread receiver(
        [&] { received.result = socket.receivePacket(received.payload, received.senderIP, received.senderPort); });
    // The pause gives the other thread time to block in its receive, which is the state that
    // close() has to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    socket.close();
    receiver.join();
    EXPECT_NE(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "before");
}

TEST(UdpBind, ConflictsAndRebinding) {
    UdpSocket first;
    ASSERT_EQ(first.bind(0), SUCCESS);
    const std::uint16_t port = first.getLocalPort();
    ASSERT_NE(port, 0);
    // A bound socket is not silently moved: the second bind() fails and the first port stays in
    // use.
    EXPECT_EQ(first.bind(0), INVALID_USAGE);
    EXPECT_EQ(first.getLocalPort(), port);

    UdpSocket second;
    // A failed bind() leaves the object as if it had never been tried: port 0 and writes that
    // report NOT_READY. It can still be bound later, as the lines after first.close() show.
    EXPECT_EQ(second.bind(port), ADDRESS_IN_USE);
    EXPECT_EQ(second.getLocalPort(), 0);
    EXPECT_EQ(second.write(peer::loopback(), port, "x"), NOT_READY);

    first.close();
    EXPECT_EQ(first.getLocalPort(), 0);
    ASSERT_EQ(second.bind(port), SUCCESS);
    EXPECT_EQ(second.getLocalPort(), port);
    EXPECT_EQ(first.bind(0), SUCCESS);
}

TEST(UdpBind, EveryTransferNeedsABoundSocket) {
    UdpSocket neverBound;
    UdpSocket closed;
    ASSERT_EQ(closed.bind(0), SUCCESS);
    closed.close();
    // A socket that was never bound and one that was closed have to behave alike, so both go
    // through the same checks.
    for (UdpSocket* socket : {&neverBound, &closed}) {
        std::string payload = "unchanged";
        std::vector<std::uint8_t> bytes{7};
        std::string senderIP;
        std::uint16_t senderPort = 0;
        EXPECT_EQ(socket->write(peer::loopback(), 9, "x", 1), NOT_READY);
        EXPECT_EQ(socket->write(peer::loopback(), 9, std::string("x")), NOT_READY);
        EXPECT_EQ(socket->write(peer::loopback(), 9, bytes), NOT_READY);
        EXPECT_EQ(socket->writePacket(peer::loopback(), 9, "x", 1), NOT_READY);
        EXPECT_EQ(socket->writePacket(peer::loopback(), 9, std::string("x")), NOT_READY);
        EXPECT_EQ(socket->writePacket(peer::loopback(), 9, bytes), NOT_READY);
        // Both receive overloads have to fail at once instead of blocking, which is why they are
        // called here without a time limit. Their output arguments must keep their old values.
        EXPECT_EQ(socket->receivePacket(payload, senderIP, senderPort), NOT_READY);
        EXPECT_EQ(socket->receivePacket(bytes, senderIP, senderPort), NOT_READY);
        EXPECT_EQ(payload, "unchanged");
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
        EXPECT_EQ(socket->getLocalPort(), 0);
    }
}

TEST(UdpTransfer, PacketsBetweenTwoLibrarySockets) {
    UdpSocket sender;
    UdpSocket receiver;
    ASSERT_EQ(sender.bind(0), SUCCESS);
    ASSERT_EQ(receiver.bind(0), SUCCESS);
    // The sizes cover one small datagram, a frame of exactly 32768 bytes, one of 100006 bytes in
    // four datagrams (three full ones and 1702 bytes), and an empty packet.
    const std::vector<std::string> payloads = {"x", std::string(32762, 'a'), std::string(100000, 'b'), ""};
    for (const std::string& expected : payloads) {
        // The whole packet is sent before the receive starts, so its datagrams wait in the
        // receiver's socket. The sender is the same each time, so bytes left over from one packet
        // would damage the next.
        ASSERT_EQ(sender.writePacket(peer::loopback(), receiver.getLocalPort(), expected), SUCCESS);
        std::string payload;
        std::string senderIP;
        std::uint16_t senderPort = 0;
        ASSERT_TRUE(peer::finishesWithin(
            5000, [&] { EXPECT_EQ(receiver.receivePacket(payload, senderIP, senderPort), SUCCESS); },
            [&] { receiver.close(); }));
        EXPECT_EQ(payload, expected);
        EXPECT_EQ(senderPort, sender.getLocalPort());
    }
}

} // namespace
