// SPDX-License-Identifier: MIT
// The writer with codes longer than 28 bits, where one step of the writer holds a single code. Frequency tables of
// 8-bit weights never make a tree that deep, so the codes are made by hand: a prefix code whose lengths run
// 1, 2, ..., L, L. The bytes must be those of writing each code bit by bit, after a header of any length.
#include "encoder.hpp"
#include "huffmanTree.hpp"
#include "referenceCoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lumoUtils::compression::algorithm::detail {
namespace {

// Value v < longest is v ones and a zero; value `longest` is `longest` ones.
CodeTable deepCodes(unsigned longest) {
    CodeTable codes(256);
    for (unsigned v = 0; v <= longest; ++v) {
        codes[v].assign(v < longest ? v + 1 : longest, true);
        if (v < longest) codes[v].back() = false;
    }
    return codes;
}

TEST(LongCodes, WriterMatchesBitByBitWritingBeyondTwentyEightBits) {
    std::mt19937 random(28);
    for (const unsigned longest : {29u, 40u, 56u}) {
        SCOPED_TRACE("longest code " + std::to_string(longest));
        const CodeTable codes = deepCodes(longest);
        const PackedCodes packed(codes);
        ASSERT_EQ(packed.maxLength, longest);
        // Mostly the longest codes, so that steps run full; a few short ones move the codes across the byte bounds.
        std::uniform_int_distribution<unsigned> deep(longest - 3, longest);
        std::uniform_int_distribution<unsigned> any(0, longest);
        for (const std::size_t length : {1u, 2u, 9u, 100u, 5000u, 70000u}) {
            std::string message(length, '\0');
            for (std::size_t i = 0; i < length; ++i)
                message[i] = static_cast<char>(i % 5 == 0 ? any(random) : deep(random));
            for (const std::uint64_t start : {0u, 8u, 24u}) {
                std::string expected(static_cast<std::size_t>((start + 7) / 8), '\0');
                lumoTest::referenceWrite(message, codes, start, expected);
                std::string actual(static_cast<std::size_t>((start + 7) / 8), '\0');
                writeStream(message, packed, start, actual);
                ASSERT_EQ(actual, expected)
                    << "message of " << length << " codes after " << start / 8 << " header bytes";
            }
        }
    }
}

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
