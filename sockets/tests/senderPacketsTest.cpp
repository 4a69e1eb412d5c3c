// SPDX-License-Identifier: MIT
// UDP packets put together per sender: reassembly, recovery from a lost datagram, and the limit on what incomplete
// packets may hold.
#include "senderPackets.hpp"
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

const SenderPackets::Sender alice{"127.0.0.1", 1000};
const SenderPackets::Sender bob{"127.0.0.1", 2000};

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

TEST(SenderPackets, IncompletePacketsAreCappedOldestFirst) {
    // A limit of 100 bytes: alice's packet began first, so bob's growing packet pushes it out.
    SenderPackets packets(datagram, 100);
    const std::string alicePacket = frame(std::string(200, 'a'));
    const std::string bobPacket = frame(std::string(200, 'b'));
    ASSERT_EQ(add(packets, alice, alicePacket.substr(0, 60)).outcome, Outcome::INCOMPLETE);
    ASSERT_EQ(add(packets, bob, bobPacket.substr(0, 30)).outcome, Outcome::INCOMPLETE);
    EXPECT_EQ(packets.incompleteBytes(), 90u);
    ASSERT_EQ(add(packets, bob, bobPacket.substr(30, 30)).outcome, Outcome::INCOMPLETE);
    EXPECT_EQ(packets.incompleteBytes(), 60u);
    // Alice's rest finds nothing pending: it does not start a packet.
    EXPECT_EQ(add(packets, alice, alicePacket.substr(60)).outcome, Outcome::NOT_A_START);
    // A packet larger than the limit is dropped as it grows past it.
    ASSERT_EQ(add(packets, bob, bobPacket.substr(60, 50)).outcome, Outcome::INCOMPLETE);
    EXPECT_EQ(packets.incompleteBytes(), 0u);
    // Complete packets hold nothing incomplete.
    EXPECT_EQ(add(packets, alice, frame("small")).payload, "small");
    EXPECT_EQ(packets.incompleteBytes(), 0u);
}

} // namespace
