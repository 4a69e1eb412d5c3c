// SPDX-License-Identifier: MIT
// Tests of HuffmanGeneric: the exact compressed bytes, the decoder's verdicts on damaged input, and round trips.
#include <lumoUtils/compression.hpp>

#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lumoUtils::compression::algorithm {
namespace {

// Checks the compressor that derives its code from the input's own byte counts. Its output starts
// with 256 one-byte frequencies, indexed by byte value, and a four-byte length, followed by the
// code stream. Counts are scaled so that the largest becomes 255, fractions are cut off, and a
// value that occurs never falls below 1. The decoder rebuilds the code from that table alone, so
// the tests fix the scaling as well as the stream. The later tests feed it skewed and worst-case
// counts to check round trips and the size bound.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string text;
    for (const unsigned v : values)
        text.push_back(static_cast<char>(v));
    return text;
}

// The 260-byte header: a frequency table (unlisted values 0) and the big-endian length.
std::string header(const std::map<unsigned, unsigned>& frequencies, std::uint32_t length) {
    std::string text(256, '\0');
    for (const auto& [value, weight] : frequencies)
        text[value] = static_cast<char>(weight);
    // The shifts put the highest byte first: 1001 is 0x3E9 and becomes 0, 0, 3, 0xE9.
    text += bytes({length >> 24, (length >> 16) & 0xFF, (length >> 8) & 0xFF, length & 0xFF});
    return text;
}

struct CompressCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HuffmanGeneric, CompressesToExactBytes) {
    // In "aab" the count 1 of at most 2 scales to 127.5 and is stored as 0x7F; 'a' is coded 0 and
    // 'b' 1, so the bits 001 padded with zeros give 0x20. In the rare case 1 / 1000 * 255 cuts to
    // 0 and is raised to 1, since a frequency of 0 would mark 'b' as absent. Its thousand zero
    // bits fill 125 bytes and the final 1 gives 0x80.
    const CompressCase cases[] = {
        {"three values", "abc", header({{0x61, 0xFF}, {0x62, 0xFF}, {0x63, 0xFF}}, 3) + bytes({0x48})},
        {"counts 2 and 1", "aab", header({{0x61, 0xFF}, {0x62, 0x7F}}, 3) + bytes({0x20})},
        {"counts 3 and 1", "aaab", header({{0x61, 0xFF}, {0x62, 85}}, 4) + bytes({0x10})},
        {"rare value raised to 1", std::string(1000, 'a') + "b",
         header({{0x61, 0xFF}, {0x62, 1}}, 1001) + std::string(125, '\0') + bytes({0x80})},
        {"one value", "aaaa", header({{0x61, 0xFF}}, 4) + bytes({0x00})},
        {"empty", "", header({}, 0)},
    };
    for (const CompressCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = "previous content";
        EXPECT_EQ(HuffmanGeneric::compress(c.input, output), SUCCESS);
        EXPECT_TRUE(output == c.expected);
        std::string restored = "previous content";
        EXPECT_EQ(HuffmanGeneric::decompress(output, restored), SUCCESS);
        EXPECT_TRUE(restored == c.input);
    }
}

// 132333 / 132854 * 255 lies just below 254 (by 1/132854): double precision keeps it below and truncation gives
// 253, while a quotient in single precision rounds up to 254 and would give another tree.
TEST(HuffmanGeneric, ScalesCountsInDoublePrecision) {
    const std::string input = std::string(132854, 'a') + std::string(132333, 'b');
    std::string output;
    ASSERT_EQ(HuffmanGeneric::compress(input, output), SUCCESS);
    // The cast is needed where char is signed: 255 would otherwise read as -1 and not match.
    EXPECT_EQ(static_cast<unsigned char>(output[0x61]), 255u);
    EXPECT_EQ(static_cast<unsigned char>(output[0x62]), 253u);
}

// The output is compared after failures as well, so a case also fixes what a rejected input leaves
// in the string.
struct DecompressCase {
    const char* name;
    std::string input;
    LumoError result;
    std::string output;
};

TEST(HuffmanGeneric, DecompressChecksItsInput) {
    // With this table 'a' is 01, 'b' is 00 and 'c' is 1, so "abc" takes the five bits 01001 and
    // three zero bits pad them to 0x48. The damaged cases below follow from these codes.
    const std::string abc = header({{0x61, 0xFF}, {0x62, 0xFF}, {0x63, 0xFF}}, 3) + bytes({0x48});
    const std::string abcTable = abc.substr(0, 256);
    const std::string untouched = "untouched";
    // Without its stream byte the input reads as zeros, giving "bbb". With length 5 the padding
    // yields one more 'b', a single bit is left over and the fifth byte stays zero. A wrong but
    // usable table goes unnoticed: with 'a' as 0 and 'b' as 1 the bits 010 decode to "aba" with
    // SUCCESS, as the format has nothing to compare the text with.
    const DecompressCase cases[] = {
        {"shorter than the header", std::string(259, '\x01'), WRONG_PARAMETERS, untouched},
        {"empty input", "", WRONG_PARAMETERS, untouched},
        {"one byte appended", abc + bytes({0x00}), WRONG_PARAMETERS, "abc"},
        {"last byte removed", abc.substr(0, 260), WRONG_PARAMETERS, "bbb"},
        {"length beyond the stream", abcTable + bytes({0, 0, 0, 5, 0x48}), WRONG_PARAMETERS,
         bytes({'a', 'b', 'c', 'b', 0})},
        {"length 0, no stream", abcTable + bytes({0, 0, 0, 0}), SUCCESS, ""},
        {"length 0, one stream byte", abcTable + bytes({0, 0, 0, 0, 0x00}), SUCCESS, ""},
        {"length 0, two stream bytes", abcTable + bytes({0, 0, 0, 0, 0x00, 0x00}), WRONG_PARAMETERS, ""},
        {"table other than the stream's", header({{0x61, 0xFF}, {0x62, 0x7F}}, 3) + bytes({0x48}), SUCCESS, "aba"},
        {"no table, length 0", header({}, 0), SUCCESS, ""},
        {"no table, length 0, one stream byte", header({}, 0) + bytes({0x00}), SUCCESS, ""},
        {"no table, length 0, two stream bytes", header({}, 0) + bytes({0x00, 0x00}), WRONG_PARAMETERS, ""},
        {"no table, length 3", header({}, 3) + bytes({0x00}), WRONG_PARAMETERS, std::string(3, '\0')},
    };
    for (const DecompressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content must survive when the input is shorter than 260 bytes and must be
        // replaced otherwise.
        std::string output = untouched;
        EXPECT_EQ(HuffmanGeneric::decompress(c.input, output), c.result);
        EXPECT_TRUE(output == c.output) << "got " << output.size() << " bytes";
    }
}

TEST(HuffmanGeneric, RoundTrips) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string allValues;
    for (int v = 0; v < 256; ++v)
        allValues.push_back(static_cast<char>(v));
    std::string noise(100000, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(anyByte(random));
    // Mostly one value with rare others: long codes for the rare ones.
    std::string skewed(300000, 'x');
    // The offset i stays below the spacing of 1000, so the 300 writes hit different places, the
    // highest possible being 255,299. The cast wraps i at 256, so every byte value occurs, with 0
    // to 43 written twice.
    for (int i = 0; i < 300; ++i)
        skewed[static_cast<std::size_t>(anyByte(random)) * 1000 + i] = static_cast<char>(i);
    std::string text;
    while (text.size() < 200000)
        text += "The quick brown fox jumps over the lazy dog; 0123456789.\n";
    const std::string inputs[] = {"z", "ab", allValues, noise, skewed, std::string(70000, '\0'), text};
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        std::string compressed;
        ASSERT_EQ(HuffmanGeneric::compress(input, compressed), SUCCESS);
        std::string restored;
        EXPECT_EQ(HuffmanGeneric::decompress(compressed, restored), SUCCESS);
        EXPECT_TRUE(restored == input);
        // The char '\0' adds one byte; the string literal "\0" would add nothing.
        EXPECT_EQ(HuffmanGeneric::decompress(compressed + '\0', restored), WRONG_PARAMETERS);
        // The header guarantees at least 260 bytes, so the subtraction cannot wrap. Losing the
        // last byte must be noticed at every input size.
        EXPECT_EQ(HuffmanGeneric::decompress(compressed.substr(0, compressed.size() - 1), restored), WRONG_PARAMETERS);
    }
}

// Inputs built to code as badly as the stored table allows: the scaled frequencies understate the counts of the
// values with long codes by almost one step of 1/255 of the largest count, or overstate those with short codes.
std::string understated(std::size_t step, unsigned frequency, unsigned values, unsigned otherFrequency) {
    std::map<unsigned, std::size_t> counts;
    counts[0] = 255 * step; // the largest count: frequency 255
    for (unsigned v = 1; v < 256; ++v) {
        const unsigned f = v <= values ? otherFrequency : frequency;
        // With step 2 and frequency 127 the count is 255, which scales to 127.5 and is stored as
        // 127. Frequency 255 is handled apart because 256 * step - 1 would exceed the largest
        // count and shift the whole scale.
        counts[v] = f == 255 ? 255 * step : (f + 1) * step - 1; // just below the next frequency
    }
    std::string input;
    for (const auto& [value, count] : counts)
        input.append(count, static_cast<char>(value));
    return input;
}

// The bound is checked by trial on ordinary and deliberately bad inputs, so an input added to the
// list is covered by both the plain and the threaded check.
TEST(HuffmanGeneric, MaxCompressedSizeIsNeverExceeded) {
    EXPECT_EQ(HuffmanGeneric::maxCompressedSize(0), 260u);
    std::string packed;
    ASSERT_EQ(HuffmanGeneric::compress("", packed), SUCCESS);
    EXPECT_EQ(packed.size(), HuffmanGeneric::maxCompressedSize(0));
    std::vector<std::pair<std::string, std::string>> inputs;
    std::mt19937 random(12);
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{40}, std::size_t{256}, std::size_t{5000}, std::size_t{1} << 20}) {
        std::string noise(size, '\0');
        for (auto& byte : noise)
            byte = static_cast<char>(random());
        inputs.push_back({"random, " + std::to_string(size), noise});
    }
    // Every value once: eight bits each, the most an even spread costs.
    std::string everyValue;
    for (int v = 0; v < 256; ++v)
        everyValue.push_back(static_cast<char>(v));
    inputs.push_back({"every value once", everyValue});
    // Here 'x' occurs 301 times, so the other 255 values scale to 0.85 and are all raised to 1.
    inputs.push_back({"every value once, then one value", everyValue + std::string(300, 'x')});
    // The worst tables found when searching for the bound: one weight for most values, another for the rest.
    for (const auto& [frequency, values, other] :
         {std::tuple{127u, 100u, 255u}, std::tuple{127u, 64u, 255u}, std::tuple{1u, 128u, 2u}, std::tuple{3u, 100u, 4u},
          std::tuple{60u, 200u, 121u}, std::tuple{1u, 255u, 1u}}) {
        // A larger step loses more: for frequency 1, step 2 gives count 3, or 1.5 before cutting,
        // while step 50 gives 99, or 1.98.
        for (const std::size_t step : {std::size_t{2}, std::size_t{50}}) {
            inputs.push_back({"frequencies " + std::to_string(frequency) + "/" + std::to_string(other) + " x " +
                                  std::to_string(values) + ", step " + std::to_string(step),
                              understated(step, frequency, values, other)});
        }
    }
    for (const auto& [name, input] : inputs) {
        // The string is reused from input to input, so compress has to replace the previous
        // result.
        ASSERT_EQ(HuffmanGeneric::compress(input, packed), SUCCESS) << name;
        EXPECT_LE(packed.size(), HuffmanGeneric::maxCompressedSize(input.size()))
            << name << ": " << input.size() << " bytes";
        // The threaded form writes the same bytes, so it stays within the bound as well.
        std::string threaded;
        ASSERT_EQ(HuffmanGeneric::compress(input, threaded, 4), SUCCESS) << name;
        EXPECT_EQ(threaded, packed) << name;
    }
    // 1000 + 1000 / 100 + 300 = 1310. The same sum would give 300 for empty input, where the bound
    // is just the 260 header bytes.
    EXPECT_EQ(HuffmanGeneric::maxCompressedSize(1000), 1310u);
    EXPECT_EQ(HuffmanGeneric::maxCompressedSize(0xFFFFFFFFu), 0xFFFFFFFFull + 0xFFFFFFFFull / 100 + 300);
}

} // namespace
} // namespace lumoUtils::compression::algorithm
