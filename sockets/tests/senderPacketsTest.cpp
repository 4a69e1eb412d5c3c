// SPDX-License-Identifier: MIT
// UDP packets put together per sender: reassembly, recovery from a lost datagram, and the limit on what incomplete
// packets may hold.
#include "senderPackets.hpp"
#include "allocationWatch.hpp"
#include "endpointAccess.hpp"
#include "frame.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lumoUtils::sockets::detail;
using Outcome = SenderPackets::Outcome;

constexpr std::size_t datagram = 32768;

std::string frame(const std::string& payload) {
    const std::vector<std::uint8_t> bytes = buildFrame(payload.data(), payload.size());
    return std::string(bytes.begin(), bytes.end());
}

struct Added {
    Outcome outcome;
    std::string payload;
};

Added add(SenderPackets& packets, const SenderPackets::Sender& sender, const std::string& bytes) {
    const Outcome outcome = packets.add(sender, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    Added added{outcome, std::string()};
    if (outcome == Outcome::COMPLETE) {
        added.payload.assign(reinterpret_cast<const char*>(packets.payload()), packets.payloadSize());
        packets.finish();
    }
    return added;
}

const SenderPackets::Sender alice = EndpointAccess::fromIPv4Number(0x0100007F, 1000);
const SenderPackets::Sender bob = EndpointAccess::fromIPv4Number(0x0100007F, 2000);
const SenderPackets::Sender carol = EndpointAccess::fromIPv4Number(0x0200007F, 1000);

TEST(SenderPackets, IncompletePacketIsDroppedWhenAPlainStartArrives) {
    // The kept bytes of the broken packet go when a datagram starts a packet of its own: a whole frame, or a full
    // first datagram announcing more. Anything else is taken as the packet's continuation.
    const std::string big = frame(std::string(40000, 'b'));
    const std::string longer = frame(std::string(100000, 'c'));
    struct Case {
        const char* name;
        std::string kept;
        std::vector<std::string> next;
        Outcome outcome;
        std::string payload;
    };
    const Case cases[] = {
        {"whole frame after a lost last datagram", big.substr(0, datagram), {frame("new")}, Outcome::COMPLETE, "new"},
        {"first datagram of a big packet",
         big.substr(0, datagram),
         {big.substr(0, datagram), big.substr(datagram)},
         Outcome::COMPLETE,
         std::string(40000, 'b')},
        {"full continuation that starts with the marker but fits its packet",
         longer.substr(0, datagram),
         {"|" + longer.substr(datagram + 1, datagram - 1), longer.substr(2 * datagram)},
         Outcome::COMPLETE,
         std::string(100000, 'c').replace(datagram - 5, 1, "|")},
        {"header cut short", frame("abc").substr(0, 3), {frame("xy")}, Outcome::COMPLETE, "xy"},
        {"continuation that merely starts with the marker",
         frame("abcdef").substr(0, 7),
         {std::string("|\0\0\0\x09", 5) + "x"},
         Outcome::COMPLETE,
         std::string("ab|\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderPackets packets(datagram);
        ASSERT_EQ(add(packets, alice, c.kept).outcome, Outcome::INCOMPLETE);
        Added last{Outcome::INCOMPLETE, ""};
        for (const std::string& bytes : c.next)
            last = add(packets, alice, bytes);
        EXPECT_EQ(last.outcome, c.outcome);
        EXPECT_EQ(last.payload.size(), c.payload.size());
        EXPECT_TRUE(last.payload == c.payload);
    }
}

TEST(SenderPackets, KeptWholeFrameStaysAndIsReturnedFirst) {
    SenderPackets packets(datagram);
    const Added first = add(packets, alice, frame("one") + frame("two"));
    ASSERT_EQ(first.outcome, Outcome::COMPLETE);
    EXPECT_EQ(first.payload, "one");
    // "two" is kept whole; the sender's next datagram, though a whole frame itself, is appended behind it.
    const Added second = add(packets, alice, frame("three"));
    ASSERT_EQ(second.outcome, Outcome::COMPLETE);
    EXPECT_EQ(second.payload, "two");
}

TEST(SenderPackets, NewSenderMustStartWithTheMarker) {
    SenderPackets packets(datagram);
    EXPECT_EQ(add(packets, alice, "stray").outcome, Outcome::NOT_A_START);
    EXPECT_EQ(add(packets, alice, frame("ok")).payload, "ok");
}

TEST(SenderPackets, LeastRecentlyActiveSenderIsDroppedFirst) {
    SenderPackets packets(datagram, 10000);
    const std::string alicePacket = frame(std::string(5000, 'a'));
    const std::string bobPacket = frame(std::string(5000, 'b'));
    const std::string carolPacket = frame(std::string(5000, 'c'));
    ASSERT_EQ(add(packets, alice, alicePacket.substr(0, 1000)).outcome, Outcome::INCOMPLETE);
    ASSERT_EQ(add(packets, bob, bobPacket.substr(0, 1000)).outcome, Outcome::INCOMPLETE);
    // Alice began first but is active again: bob is now the one least recently heard from.
    ASSERT_EQ(add(packets, alice, alicePacket.substr(1000, 1000)).outcome, Outcome::INCOMPLETE);
    EXPECT_EQ(packets.senders(), 2u);
    ASSERT_EQ(add(packets, carol, carolPacket.substr(0, 1000)).outcome, Outcome::INCOMPLETE);
    EXPECT_LE(packets.heldBytes(), 10000u);
    EXPECT_EQ(packets.senders(), 2u);
    // Bob's rest finds nothing pending: it does not start a packet. Alice's completes.
    EXPECT_EQ(add(packets, bob, bobPacket.substr(1000)).outcome, Outcome::NOT_A_START);
    const Added aliceDone = add(packets, alice, alicePacket.substr(2000));
    EXPECT_EQ(aliceDone.outcome, Outcome::COMPLETE);
    EXPECT_EQ(aliceDone.payload.size(), 5000u);
    // A packet larger than the limit is dropped as it grows past it, and nothing is left of it.
    const std::string huge = frame(std::string(20000, 'h'));
    for (std::size_t at = 0; at < huge.size(); at += 4000)
        (void)add(packets, bob, huge.substr(at, 4000));
    EXPECT_LE(packets.heldBytes(), 10000u);
    EXPECT_EQ(add(packets, alice, frame("small")).payload, "small");
}

TEST(SenderPackets, OversizedAnnouncementKeepsNothingOfThePacket) {
    SenderPackets packets(datagram);
    const std::string big = frame(std::string(50000, 'o'));
    const auto addLimited = [&](const std::string& bytes) {
        return packets.add(alice, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 49999);
    };
    EXPECT_EQ(addLimited(big.substr(0, datagram)), Outcome::TOO_LARGE);
    EXPECT_EQ(packets.senders(), 0u);
    EXPECT_EQ(addLimited(big.substr(datagram)), Outcome::NOT_A_START);
    // A header that arrives in pieces is refused once it is whole.
    EXPECT_EQ(addLimited(big.substr(0, 3)), Outcome::INCOMPLETE);
    EXPECT_EQ(addLimited(big.substr(3, 100)), Outcome::TOO_LARGE);
    EXPECT_EQ(packets.heldBytes(), 0u);
    // A too large frame behind a completed one goes when that one is taken.
    EXPECT_EQ(addLimited(frame("fits") + big.substr(0, 1000)), Outcome::COMPLETE);
    packets.finish();
    EXPECT_EQ(packets.senders(), 0u);
}

// Sender number `i`, each a different address and port.
SenderPackets::Sender someone(std::size_t i) {
    return EndpointAccess::fromIPv4Number(static_cast<std::uint32_t>(0x0A000000u + i),
                                          static_cast<std::uint16_t>(1000 + i % 7));
}

// Whatever shape the kept bytes have (whole frames behind a completed one, the first bytes of a packet), all of it,
// and what each sender costs beyond its bytes, stays within the limit: the heap grows by no more than that.
TEST(SenderPackets, EveryKeptByteAndEverySenderCountsAgainstTheLimit) {
    constexpr std::size_t limit = std::size_t(4) << 20;
    const std::string wholeFrames = frame("") + frame(std::string(datagram - 12, 'w'));
    std::string emptyFrames;
    while (emptyFrames.size() + 6 <= datagram)
        emptyFrames += frame("");
    struct Case {
        const char* name;
        std::size_t senders;
        std::size_t datagramsEach;
        std::string datagram;
    };
    const Case cases[] = {
        {"an empty frame and a whole one from each of many senders", 1000, 1, wholeFrames},
        {"datagrams of empty frames from one sender", 1, 300, emptyFrames},
        {"five bytes from each of very many senders", 100000, 1, frame(std::string(100, 'h')).substr(0, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = allocationWatch::liveBytes();
        {
            SenderPackets packets(datagram, limit);
            for (std::size_t i = 0; i < c.senders; ++i) {
                const SenderPackets::Sender sender = someone(i);
                for (std::size_t d = 0; d < c.datagramsEach; ++d)
                    (void)add(packets, sender, c.datagram);
                ASSERT_LE(packets.heldBytes(), limit);
            }
            const std::int64_t grown = allocationWatch::liveBytes() - before;
            if (allocationWatch::liveBytes() == 0) GTEST_SKIP() << "allocations are not visible here";
            EXPECT_LT(grown, static_cast<std::int64_t>(limit + limit / 4 + (std::size_t(1) << 20)))
                << "the heap grew by " << grown << " bytes";
        }
    }
}

} // namespace
