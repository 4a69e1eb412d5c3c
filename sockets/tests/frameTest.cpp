// SPDX-License-Identifier: MIT
// The packet frame: building it, reading the length it announces, and the room given to a frame ahead.
#include "frame.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lumoUtils::sockets::detail;
using Bytes = std::vector<std::uint8_t>;

// Checks the framing helpers against bytes written out by hand: a frame is 0x7C, a four-byte
// big-endian payload length, the payload and a closing 0x7C, so six bytes more than the payload.
// The frame builder and the header encoder must agree, and the size read back from a header must
// cover the entire frame. The other tests hand partial or crafted buffers to the completeness
// check and pin how much room a frame gets while it is still arriving.
TEST(PacketFrame, BuildsMarkerLengthPayloadMarker) {
    struct Case {
        const char* name;
        std::string payload;
        Bytes header;
    };
    // 300 is 0x012C and 70000 is 0x00011170, so these lengths reach the second and third lowest
    // length bytes and would expose a wrong byte order.
    static const Case cases[] = {
        {"abc", "abc", {0x7C, 0x00, 0x00, 0x00, 0x03}},
        {"empty", "", {0x7C, 0x00, 0x00, 0x00, 0x00}},
        {"300 bytes", std::string(300, 'x'), {0x7C, 0x00, 0x00, 0x01, 0x2C}},
        {"70000 bytes", std::string(70000, '\0'), {0x7C, 0x00, 0x01, 0x11, 0x70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = buildFrame(c.payload.data(), c.payload.size());
        ASSERT_EQ(frame.size(), c.payload.size() + 6);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), c.header);
        EXPECT_EQ(std::string(frame.begin() + 5, frame.end() - 1), c.payload);
        EXPECT_EQ(frame.back(), 0x7C);
        std::uint8_t header[frameHeaderSize];
        encodeFrameHeader(c.payload.size(), header);
        EXPECT_EQ(Bytes(header, header + 5), c.header);
        EXPECT_EQ(announcedFrameSize(header), c.payload.size() + 6);
    }
    EXPECT_EQ(buildFrame("abc", 3), (Bytes{0x7C, 0, 0, 0, 3, 'a', 'b', 'c', 0x7C}));
}

TEST(PacketFrame, PayloadLimitIsTheLengthField) {
    EXPECT_TRUE(framePayloadFits(0));
    EXPECT_TRUE(framePayloadFits(0xFFFFFFFFull));
    EXPECT_FALSE(framePayloadFits(0x100000000ull));
}

TEST(PacketFrame, CompleteOnlyWithAllBytes) {
    const Bytes frame = buildFrame("hello", 5);
    // 99 matches neither expected value, so a call that left size untouched would fail the test.
    std::uint64_t size = 99;
    for (std::size_t held = 0; held < frame.size(); ++held) {
        SCOPED_TRACE(held);
        EXPECT_FALSE(frameComplete(frame.data(), held, size));
        // The length is readable only once five bytes are held; from then on the size is 5 + 6 =
        // 11, even though the frame is still incomplete.
        EXPECT_EQ(size, held < 5 ? 0u : 11u);
    }
    ASSERT_TRUE(frameComplete(frame.data(), frame.size(), size));
    EXPECT_EQ(size, 11u);
}

TEST(PacketFrame, HugeDeclaredLengthDoesNotWrap) {
    // 0xFFFFFFFF + 6 would wrap in 32 bits and make six bytes look complete.
    std::uint64_t size = 0;
    const Bytes huge{0x7C, 0xFF, 0xFF, 0xFF, 0xFF, 0x7C};
    EXPECT_FALSE(frameComplete(huge.data(), huge.size(), size));
    EXPECT_EQ(size, 0xFFFFFFFFull + 6);
}

TEST(PacketFrame, RoomGrowsWithWhatArrivedUpToTheFrame) {
    struct Case {
        const char* name;
        std::uint64_t frameSize;
        std::size_t needed;
        std::size_t room;
    };
    // The expected room is four times the needed bytes, capped at the frame size if that is known
    // (0 means unknown), but at least the needed bytes: 4 * 261 = 1044 although 16000006 were
    // announced.
    const Case cases[] = {
        {"small frame whole at once", 1030, 256, 1024},
        {"frame fits within four times", 1000, 256, 1000},
        {"huge announcement, little sent", 16000006, 261, 1044},
        {"length not known yet", 0, 100, 400},
        {"never less than needed", 10, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameRoom(c.frameSize, c.needed), c.room);
    }
}

} // namespace
