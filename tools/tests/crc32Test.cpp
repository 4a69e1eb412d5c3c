// SPDX-License-Identifier: MIT
// The tool's CRC-32 against the bit-at-a-time definition, over the lengths and alignments where the table loop and
// the folded loop (on processors that have it) hand over to each other.
#include "crc32.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

std::uint32_t bitwiseCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
    crc = ~crc;
    while (length-- > 0) {
        crc ^= *bytes++;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, MatchesTheDefinitionForEveryLengthAlignmentAndStart) {
    EXPECT_EQ(lumoUtils::tool::crc32("123456789"), 0xCBF43926u);
    std::mt19937 random(7);
    std::string bytes(70000, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::size_t offset = length % 17;
        const std::uint32_t start = length % 3 == 0 ? 0u : static_cast<std::uint32_t>(random());
        ASSERT_EQ(lumoUtils::tool::crc32Update(start, data + offset, length), bitwiseCrc(start, data + offset, length))
            << length;
    }
    for (const std::size_t length : {1023u, 1024u, 4099u, 65536u, 69000u}) {
        const std::uint32_t whole = lumoUtils::tool::crc32Update(0, data + 3, length);
        EXPECT_EQ(whole, bitwiseCrc(0, data + 3, length)) << length;
        const std::size_t split = length / 3 + 5;
        EXPECT_EQ(lumoUtils::tool::crc32Update(lumoUtils::tool::crc32Update(0, data + 3, split), data + 3 + split,
                                               length - split),
                  whole)
            << length;
    }
}

} // namespace
