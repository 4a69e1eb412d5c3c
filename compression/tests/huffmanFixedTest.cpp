// SPDX-License-Identifier: MIT
// Tests of HuffmanFixed: the built-in code, the exact compressed bytes, damaged input, and concurrent first use.
#include <lumoUtils/compression.hpp>

#include "fixedCodeColumn.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lumoUtils::compression::algorithm {
namespace {

// Checks the fixed-code compressor against literal bytes, known code lengths, damaged input, round
// trips and size limits. A compressed text is a four-byte big-endian length followed by the code
// bits. For non-empty text the stream takes the full bytes of code bits plus one closing byte,
// even when the codes end on a byte boundary, and the size arithmetic in these tests rests on that
// rule. Table-driven cases run under a trace name, and binary strings are built number by number,
// since converting a C string literal would stop at its first zero byte.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string text;
    for (const unsigned v : values)
        text.push_back(static_cast<char>(v));
    return text;
}

const std::string helloWorld = "hello world";
// The first four bytes hold the length 11 (0x0B); the other seven are the code stream.
const std::string helloWorldCompressed = bytes({0, 0, 0, 0x0B, 0x16, 0x7B, 0xED, 0x71, 0x63, 0x7F, 0x40});

// Runs first when CTest starts each test in a process of its own, so the threads race for the first fill of the
// code table (and of the decoder) rather than finding it done.
TEST(HuffmanFixed, ConcurrentFirstUseSeesTheWholeTable) {
    constexpr int threadCount = 8;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The lambda captures the counters by reference, so the threads must be joined before this
        // function returns.
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // A start barrier: no thread passes until all eight have counted themselves in, so the
            // first calls come close together. Starting fewer threads than threadCount would leave
            // them spinning here forever.
            while (ready.load() < threadCount)
                std::this_thread::yield();
            for (int round = 0; round < 50; ++round) {
                std::string compressed;
                std::string restored;
                // Failures are counted and judged once after the join. An ASSERT in here would
                // leave just the lambda, not the test.
                if (HuffmanFixed::compress(helloWorld, compressed) != SUCCESS || compressed != helloWorldCompressed)
                    mismatches.fetch_add(1);
                if (HuffmanFixed::decompress(compressed, restored) != SUCCESS || restored != helloWorld)
                    mismatches.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

struct CompressCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HuffmanFixed, CompressesToExactBytes) {
    std::string allValues;
    for (int v = 0; v < 256; ++v)
        allValues.push_back(static_cast<char>(v));
    const CompressCase cases[] = {
        {"codes end on a byte boundary", "abc", bytes({0, 0, 0, 3, 0xFA, 0x5C, 0x00})},
        {"one byte", "a", bytes({0, 0, 0, 1, 0xF0})},
        {"hello world", helloWorld, helloWorldCompressed},
        {"empty", "", bytes({0, 0, 0, 0})},
    };
    for (const CompressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with old content proves that the result replaces the string instead of being
        // appended to it; the second run below starts empty and must give the same bytes.
        std::string output = "previous content";
        EXPECT_EQ(HuffmanFixed::compress(c.input, output), SUCCESS);
        EXPECT_TRUE(output == c.expected);
        std::string again;
        EXPECT_EQ(HuffmanFixed::compress(c.input, again), SUCCESS);
        EXPECT_TRUE(again == output);
        std::string restored = "previous content";
        EXPECT_EQ(HuffmanFixed::decompress(output, restored), SUCCESS);
        EXPECT_TRUE(restored == c.input);
    }

    // All 256 values take 2,660 code bits: a 4-byte length, 332 full bytes and a last byte with 4 code bits.
    std::string output;
    EXPECT_EQ(HuffmanFixed::compress(allValues, output), SUCCESS);
    EXPECT_EQ(output.size(), 337u);
    // The length 256 is 0x100, so the big-endian header reads 0, 0, 1, 0.
    EXPECT_EQ(output.substr(0, 4), bytes({0, 0, 1, 0}));
    std::string restored;
    EXPECT_EQ(HuffmanFixed::decompress(output, restored), SUCCESS);
    EXPECT_TRUE(restored == allValues);
}

// Eight copies of one byte give its code eight times over: code length = stream bytes - 1.
TEST(HuffmanFixed, BuiltInCodes) {
    const std::map<unsigned, std::string>& codes = fixedCodeColumn();
    std::map<std::size_t, int> lengths;
    for (unsigned v = 0; v < 256; ++v) {
        std::string compressed;
        ASSERT_EQ(HuffmanFixed::compress(std::string(8, static_cast<char>(v)), compressed), SUCCESS);
        // Eight copies of an L-bit code fill exactly L bytes, to which the length adds 4 and the
        // closing byte 1. A 3-bit code therefore gives 8 bytes, and 8 - 5 = 3.
        const std::size_t length = compressed.size() - 5;
        ++lengths[length];
        const auto known = codes.find(v);
        // The length has already been counted, so a value without a listed code still takes part
        // in the final tally.
        if (known == codes.end()) continue;
        SCOPED_TRACE("byte value " + std::to_string(v));
        std::string bits;
        for (int copy = 0; copy < 8; ++copy)
            bits += known->second;
        std::string expected = bytes({0, 0, 0, 8});
        // Eight copies make the number of bits a multiple of 8, so each slice has eight digits and
        // no padding is needed.
        for (std::size_t i = 0; i < bits.size(); i += 8) {
            expected.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
        }
        expected.push_back('\0');
        EXPECT_TRUE(compressed == expected);
    }
    // The counts add up to 256 values, and length times count adds up to 2,660 bits, the total
    // behind the 337 bytes in the test above. A change to one code length has to keep both in
    // step.
    const std::map<std::size_t, int> expectedLengths = {{3, 2}, {4, 5}, {5, 5},  {6, 8},   {7, 3},
                                                        {8, 3}, {9, 4}, {10, 6}, {11, 220}};
    EXPECT_EQ(lengths, expectedLengths);
}

// The expected output matters for failures too: input shorter than the length field leaves the
// string alone, while later failures leave what was decoded.
struct DecompressCase {
    const char* name;
    std::string input;
    LumoError result;
    std::string output;
};

TEST(HuffmanFixed, DecompressChecksItsInput) {
    const std::string untouched = "untouched";
    // The string is sized by the declared length, and places the stream cannot fill stay zero.
    // With length 16, the 16 bits of FA 5C give "abc", seven zero bits of the closing byte give
    // 'p', and 12 zero bytes remain.
    const DecompressCase cases[] = {
        {"length only", bytes({0, 0, 0, 0}), SUCCESS, ""},
        {"length and one zero byte", bytes({0, 0, 0, 0, 0}), SUCCESS, ""},
        {"length and two bytes", bytes({0, 0, 0, 0, 0, 0}), WRONG_PARAMETERS, ""},
        {"three bytes", bytes({0, 0, 0}), WRONG_PARAMETERS, untouched},
        {"one byte appended", bytes({0, 0, 0, 3, 0xFA, 0x5C, 0x00, 0x00}), WRONG_PARAMETERS, "abc"},
        {"closing byte missing", bytes({0, 0, 0, 3, 0xFA, 0x5C}), WRONG_PARAMETERS, "abc"},
        {"length beyond the stream", bytes({0, 0, 0, 16, 0xFA, 0x5C, 0x00}), WRONG_PARAMETERS,
         "abcp" + std::string(12, '\0')},
        // An empty stream reads as zero bits, enough for one 'p' (0000000), but never passes the end check.
        {"no stream", bytes({0, 0, 0, 2}), WRONG_PARAMETERS, std::string("p") + '\0'},
    };
    for (const DecompressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that a decoder which never touched the string can be told from
        // one that cleared it.
        std::string output = untouched;
        EXPECT_EQ(HuffmanFixed::decompress(c.input, output), c.result);
        EXPECT_TRUE(output == c.output) << "got " << output.size() << " bytes";
    }
}

TEST(HuffmanFixed, RoundTrips) {
    // The fixed seed repeats the same noise on a given standard library, but the distribution's
    // algorithm may differ between libraries, so no expected bytes may be derived from it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string noise(100000, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(anyByte(random));
    std::string text;
    while (text.size() < 200000)
        text += "It was the best of times, it was the worst of times (1859).\n";
    // The spaces have 3-bit codes: 210,000 bits are exactly 26,250 bytes, so this long input also
    // ends on a byte boundary and needs the extra closing byte.
    const std::string inputs[] = {"x", noise, text, std::string(70000, ' ')};
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        std::string compressed;
        ASSERT_EQ(HuffmanFixed::compress(input, compressed), SUCCESS);
        std::string restored;
        EXPECT_EQ(HuffmanFixed::decompress(compressed, restored), SUCCESS);
        EXPECT_TRUE(restored == input);
        // One surplus zero byte must be rejected, although the text before it decodes completely.
        EXPECT_EQ(HuffmanFixed::decompress(compressed + '\0', restored), WRONG_PARAMETERS);
    }
}

// The bound is exact: bytes whose code is 11 bits long reach it at every length, and nothing exceeds it.
TEST(HuffmanFixed, MaxCompressedSizeIsReachedAndNeverExceeded) {
    // Empty input has no closing byte, so the bound is 4 and not 5.
    EXPECT_EQ(HuffmanFixed::maxCompressedSize(0), 4u);
    std::mt19937 random(11);
    // Sizes 7, 8 and 9 surround the byte boundary: 77, 88 and 99 code bits give 9, 11 and 12 full
    // bytes, hence bounds of 14, 16 and 17.
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                   std::size_t{1000}, std::size_t{65537}}) {
        std::string packed;
        ASSERT_EQ(HuffmanFixed::compress(std::string(size, '\0'), packed), SUCCESS);
        EXPECT_EQ(packed.size(), HuffmanFixed::maxCompressedSize(size)) << size << " zero bytes";
        ASSERT_EQ(HuffmanFixed::compress(std::string(size, '\xFF'), packed), SUCCESS);
        EXPECT_EQ(packed.size(), HuffmanFixed::maxCompressedSize(size)) << size << " bytes FF";
        std::string noise(size, '\0');
        for (auto& byte : noise)
            byte = static_cast<char>(random());
        ASSERT_EQ(HuffmanFixed::compress(noise, packed), SUCCESS);
        EXPECT_LE(packed.size(), HuffmanFixed::maxCompressedSize(size)) << size << " random bytes";
    }
    // The largest size the format holds, and beyond: no overflow.
    EXPECT_EQ(HuffmanFixed::maxCompressedSize(0xFFFFFFFFu), 4u + 0xFFFFFFFFull * 11 / 8 + 1);
    EXPECT_EQ(HuffmanFixed::maxCompressedSize(~std::uint64_t{0}), 4u + ~std::uint64_t{0} / 8 * 11 + 7 * 11 / 8 + 1);
}

// Threaded compression sizes its output from the slices' exact bits, so input whose samples mislead (blocks of
// 0xFF, 11 bits each, where a sampler would look, spaces of 3 bits elsewhere) leaves no capacity to spare.
TEST(HuffmanFixed, ThreadedCompressReservesOnlyWhatItWrites) {
    const std::size_t size = std::size_t{8} << 20;
    std::string input(size, ' ');
    // Dividing by 63 spreads 64 blocks from the first byte almost to the last. The stride rounds
    // down to 133,087, so the last block ends at 8,388,577, within the 8,388,608 bytes; rounding
    // up would run past the end.
    for (std::size_t s = 0; s < 64; ++s)
        std::fill_n(input.begin() + static_cast<std::ptrdiff_t>((size - 4096) / 63 * s), 4096, '\xFF');
    // This position, 2,796,202, lies inside block 21, so the 'x' replaces one 0xFF.
    input[size / 3] = 'x';
    std::string expected;
    ASSERT_EQ(HuffmanFixed::compress(input, expected), SUCCESS);
    // Each starting capacity is below the size needed, so the call has to grow the string.
    for (const std::size_t before : {std::size_t{0}, expected.size() / 2 + 1, expected.size() * 7 / 10}) {
        std::string output;
        output.reserve(before);
        ASSERT_EQ(HuffmanFixed::compress(input, output, 4), SUCCESS);
        EXPECT_TRUE(output == expected) << "capacity before " << before;
        // The result is about 3.4 million bytes, so the limit is about 4.8 million. Reserving the
        // worst case of 11 bits per byte would take over 11.5 million and fail.
        EXPECT_LE(output.capacity(), expected.size() + expected.size() / 10 + (std::size_t{1} << 20))
            << "capacity before " << before;
    }
}

} // namespace
} // namespace lumoUtils::compression::algorithm
