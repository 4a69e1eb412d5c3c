// SPDX-License-Identifier: MIT
// The packet frame: building it, and recognising a complete one in received bytes.
#include "lumoTestSupport.hpp"
#include "packetFrame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lumoUtils::sockets::detail;
using Bytes = std::vector<std::uint8_t>;

TEST(PacketFrame, BuildsMarkerLengthPayloadMarker) {
    struct Case {
        const char* name;
        std::string payload;
        Bytes header;
    };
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
    std::uint64_t length = 99;
    for (std::size_t size = 0; size < frame.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(frameComplete(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size)), length));
    }
    ASSERT_TRUE(frameComplete(frame, length));
    EXPECT_EQ(length, 5u);
}

TEST(PacketFrame, HugeDeclaredLengthDoesNotWrap) {
    // 0xFFFFFFFF + 6 would wrap in 32 bits and make six bytes look complete.
    std::uint64_t length = 0;
    EXPECT_FALSE(frameComplete(Bytes{0x7C, 0xFF, 0xFF, 0xFF, 0xFF, 0x7C}, length));
    EXPECT_FALSE(frameComplete(Bytes{0x7C, 0xFF, 0xFF, 0xFF, 0xFA, 0, 0, 0, 0, 0, 0}, length));
}

TEST(PacketFrame, TakeFrameKeepsWhatFollowsAndIgnoresTheEndMarker) {
    // A frame of "hi" whose end marker is 'X', followed by the start of the next frame.
    const Bytes working{0x7C, 0, 0, 0, 2, 'h', 'i', 'X', 0x7C, 0, 0};
    std::uint64_t length = 0;
    ASSERT_TRUE(frameComplete(working, length));
    std::string payload = "old";
    Bytes rest;
    takeFrame(working, length, payload, rest);
    EXPECT_EQ(payload, "hi");
    EXPECT_EQ(rest, (Bytes{0x7C, 0, 0}));
}

} // namespace
