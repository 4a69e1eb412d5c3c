// SPDX-License-Identifier: MIT
// Tests of the internal tree construction, code derivation, stream writer and table decoder.
#include "encoder.hpp"
#include "exactDecoder.hpp"
#include "fixedCodeColumn.hpp"
#include "fixedFrequencies.hpp"
#include "huffmanTree.hpp"
#include "lumoTestSupport.hpp"
#include "referenceCoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {
namespace {

using lumoTest::referenceDecode;
using lumoTest::referenceWrite;

// Checks the Huffman tree, its codes, the stream writer and the decoder in two ways: against
// literal expected results and against a bit-by-bit reference coder. Small helpers turn weights
// into a 256-entry table and the table into a tree and codes. The randomized tests take their
// tables from sampleTables and their messages from messageFor or longestCodesMessage, then compare
// what both implementations produce. One generator with a fixed seed runs through each of these
// tests, so adding or moving a draw changes the data that follows.
std::vector<std::uint8_t> table(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries) {
    std::vector<std::uint8_t> frequencies(256, 0);
    for (const auto& [value, weight] : entries)
        frequencies[value] = weight;
    return frequencies;
}

std::string bitsOf(const std::vector<bool>& code) {
    std::string text;
    for (const bool bit : code)
        text.push_back(bit ? '1' : '0');
    return text;
}

// Indexed by byte value, so all 256 slots exist up front. A value of weight 0 keeps an empty code,
// and so does the only leaf of a one-leaf tree.
CodeTable codesFor(const std::vector<std::uint8_t>& frequencies) {
    CodeTable codes(256);
    buildMappings(buildTree(frequencies), {}, codes);
    return codes;
}

std::string bytes(std::initializer_list<unsigned> values) {
    std::string text;
    for (const unsigned v : values)
        text.push_back(static_cast<char>(v));
    return text;
}

std::vector<std::uint8_t> fixedTable() {
    return {fixedFrequencies.begin(), fixedFrequencies.end()};
}

struct CodeCase {
    const char* name;
    std::vector<std::uint8_t> frequencies;
    std::map<unsigned, std::string> codes; // byte value -> expected code; unlisted values must stay empty
    bool othersEmpty;
};

TEST(HuffmanTree, CodesFollowTheTieRules) {
    // Equal weights allow several trees of the same total length, but encoder and decoder must
    // agree on one. In the hello weights, e and h (127 each) merge to 254, o joins for 381, and l
    // with 255 joins last. The lighter side of a merge takes bit 1, which gives l=1 and o=01;
    // between the equal e and h, the lower byte value takes it. Four equal weights pair a with c
    // and b with d.
    const CodeCase cases[] = {
        {"two values", table({{0x61, 255}, {0x62, 127}}), {{0x61, "0"}, {0x62, "1"}}, true},
        {"four equal weights",
         table({{0x61, 255}, {0x62, 255}, {0x63, 255}, {0x64, 255}}),
         {{0x61, "11"}, {0x62, "01"}, {0x63, "10"}, {0x64, "00"}},
         true},
        {"hello weights",
         table({{0x65, 127}, {0x68, 127}, {0x6F, 127}, {0x6C, 255}}),
         {{0x6C, "1"}, {0x6F, "01"}, {0x65, "001"}, {0x68, "000"}},
         true},
        {"one leaf", table({{0x42, 9}}), {{0x42, ""}}, true},
        {"fixed table", fixedTable(), fixedCodeColumn(), false},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeTable codes = codesFor(c.frequencies);
        for (unsigned v = 0; v < 256; ++v) {
            const auto expected = c.codes.find(v);
            if (expected != c.codes.end()) {
                EXPECT_EQ(bitsOf(codes[v]), expected->second) << "byte value " << v;
            } else if (c.othersEmpty) {
                EXPECT_TRUE(codes[v].empty()) << "byte value " << v;
            }
        }
    }
}

TEST(HuffmanTree, FixedTreeShape) {
    const NodePtr root = buildTree(fixedTable());
    EXPECT_EQ(root->frequency, 1706u);
    const CodeTable codes = codesFor(fixedTable());
    std::map<std::size_t, int> lengths;
    for (const auto& code : codes)
        ++lengths[code.size()];
    // Maps a code length to the number of byte values that have it. The counts add up to 256, and
    // 2/8 + 5/16 + 5/32 and so on up to 220/2048 is exactly 1, so no bit pattern is left without a
    // code.
    const std::map<std::size_t, int> expected = {{3, 2}, {4, 5}, {5, 5},  {6, 8},   {7, 3},
                                                 {8, 3}, {9, 4}, {10, 6}, {11, 220}};
    EXPECT_EQ(lengths, expected);
}

TEST(HuffmanTree, AllZeroTableHasNoTree) {
    // A table without weights has no leaf to build from, so code that walks a tree must first rule
    // out a null root.
    EXPECT_EQ(buildTree(std::vector<std::uint8_t>(256, 0)), nullptr);
}

struct WriteCase {
    const char* name;
    std::vector<std::uint8_t> frequencies;
    std::string prefix; // bytes already in the output; the stream starts after them
    std::string input;
    std::string expected;
};

TEST(BitStream, WritesExactBytes) {
    const auto hello = table({{0x65, 127}, {0x68, 127}, {0x6F, 127}, {0x6C, 255}});
    const auto four = table({{0x61, 255}, {0x62, 255}, {0x63, 255}, {0x64, 255}});
    const auto single = table({{0x7A, 3}});
    // The codes of hello are 000 001 1 1 and then 01 padded with zeros, which makes 0x07 0x40.
    // Codes that end on a byte boundary are followed by a whole zero byte: abcd is 11 01 10 00, or
    // 0xD8, then 0x00. A one-leaf tree has an empty code, so ten symbols give just that zero byte,
    // while an empty input adds nothing.
    const WriteCase cases[] = {
        {"hello", hello, "", "hello", bytes({0x07, 0x40})},
        {"after a header", hello, bytes({0xAA, 0x55}), "hello", bytes({0xAA, 0x55, 0x07, 0x40})},
        {"codes fill the last byte", four, "", "abcd", bytes({0xD8, 0x00})},
        {"one leaf", single, bytes({0x11}), "zzzzzzzzzz", bytes({0x11, 0x00})},
        {"empty input", hello, bytes({0x11}), "", bytes({0x11})},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = c.prefix;
        writeStream(c.input, PackedCodes(codesFor(c.frequencies)), c.prefix.size() * 8, output);
        EXPECT_EQ(output, c.expected);
    }
}

// Frequency tables of the shapes that matter: dense, sparse, one and two leaves, deep (Fibonacci weights give
// codes longer than the decoder's lookup table), and the fixed table.
std::vector<std::vector<std::uint8_t>> sampleTables(std::mt19937& random) {
    std::vector<std::vector<std::uint8_t>> tables;
    tables.push_back(fixedTable());
    tables.push_back(table({{0x00, 1}}));
    tables.push_back(table({{0xFF, 255}}));
    tables.push_back(table({{0x10, 1}, {0x20, 255}}));
    tables.push_back(table({{0x61, 255}, {0x62, 255}, {0x63, 255}, {0x64, 255}}));
    std::vector<std::uint8_t> fibonacci(256, 0);
    std::uint32_t a = 1, b = 1;
    // Thirteen terms end at 233, the last Fibonacci number an unsigned byte can hold; the next is
    // 377. The merged small weights keep pairing with the next term, so the tree is a chain and
    // its longest codes have 12 bits.
    for (unsigned v = 0; v < 13; ++v) {
        fibonacci[v] = static_cast<std::uint8_t>(a);
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    tables.push_back(fibonacci);
    std::vector<std::uint8_t> fibonacciAndMore = fibonacci;
    // The 243 heavy leaves push the small weights further down, past the 12 bits the chain alone
    // reaches.
    for (unsigned v = 13; v < 256; ++v)
        fibonacciAndMore[v] = 255;
    tables.push_back(fibonacciAndMore);
    std::uniform_int_distribution<int> weight(1, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int t = 0; t < 60; ++t) {
        std::vector<std::uint8_t> frequencies(256, 0);
        const int density = t % 4 == 0 ? 100 : t % 4 == 1 ? 3 : t % 4 == 2 ? 30 : 70;
        for (auto& f : frequencies) {
            // Every third table uses only weights 1 to 3, which makes ties frequent.
            if (percent(random) < density)
                f = static_cast<std::uint8_t>(t % 3 == 0 ? 1 + percent(random) % 3 : weight(random));
        }
        // buildTree gives no tree for an all-zero table, and at a density of 3 percent one can
        // come up by chance.
        if (std::all_of(frequencies.begin(), frequencies.end(), [](std::uint8_t f) { return f == 0; })) {
            frequencies[static_cast<std::size_t>(percent(random))] = 7;
        }
        tables.push_back(frequencies);
    }
    return tables;
}

// Draws bytes in proportion to their weights, so a value of weight 0 never appears and each byte
// of the message has a leaf in the tree.
std::string messageFor(const std::vector<std::uint8_t>& frequencies, std::size_t length, std::mt19937& random) {
    std::vector<double> weights(frequencies.begin(), frequencies.end());
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::string message(length, '\0');
    for (auto& byte : message)
        byte = static_cast<char>(pick(random));
    return message;
}

// Only the byte values with the longest codes, back to back: the case where the writer's accumulator runs fullest.
std::string longestCodesMessage(const CodeTable& codes, std::size_t length, std::mt19937& random) {
    std::vector<std::pair<std::size_t, int>> byLength;
    for (int v = 0; v < 256; ++v) {
        if (!codes[static_cast<std::size_t>(v)].empty())
            byLength.emplace_back(codes[static_cast<std::size_t>(v)].size(), v);
    }
    // In a one-leaf tree even the leaf's code is empty, so no value qualifies and the pick below
    // would have an empty range.
    if (byLength.empty()) return std::string(length, '\0');
    std::sort(byLength.rbegin(), byLength.rend());
    // The bounds are inclusive: with two coded values the index is 0 or 1, with three or more it
    // is 0 to 2.
    std::uniform_int_distribution<std::size_t> pick(0, std::min<std::size_t>(byLength.size(), 3) - 1);
    std::string message(length, '\0');
    for (auto& byte : message)
        byte = static_cast<char>(byLength[pick(random)].second);
    return message;
}

TEST(BitStream, WriterMatchesBitByBitWriting) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const auto tables = sampleTables(random);
    std::uint32_t maxLength = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE("table " + std::to_string(t));
        const CodeTable codes = codesFor(tables[t]);
        const PackedCodes packed(codes);
        // Lengths around the accumulator's flushes, and a few across the writer's 64 KiB blocks.
        const std::size_t lengths[] = {1, 2, 3, 7, 31, 100, 1000, t % 10 == 0 ? std::size_t{150000} : 5000};
        for (const std::size_t length : lengths) {
            const std::string message = messageFor(tables[t], length, random);
            // Zero to four bytes go in front, so the stream starts at different offsets of the
            // output and the writer must leave those bytes as they are.
            std::string prefix(static_cast<std::size_t>(anyByte(random) % 5), '\0');
            for (auto& byte : prefix)
                byte = static_cast<char>(anyByte(random));
            std::string expected = prefix;
            referenceWrite(message, codes, prefix.size() * 8, expected);
            std::string actual = prefix;
            writeStream(message, packed, prefix.size() * 8, actual);
            ASSERT_EQ(actual, expected) << "length " << length;
        }
        const std::string longest = longestCodesMessage(codes, 3000, random);
        std::string expected;
        referenceWrite(longest, codes, 0, expected);
        std::string actual;
        writeStream(longest, packed, 0, actual);
        EXPECT_EQ(actual, expected) << "longest codes back to back";
        maxLength = std::max(maxLength, packed.maxLength);
    }
    // Guards the test itself: without such a table the comparisons could pass with long codes
    // untried.
    EXPECT_GT(maxLength, 16u) << "no sample tree has codes longer than 16 bits";
}

struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> frequencies;
    std::string stream;
    std::uint32_t count;
    LumoError result;
    std::string output; // the count bytes afterwards; '.' marks a byte the decoder must not have touched
};

TEST(BitStream, DecodesCraftedStreams) {
    const auto hello = table({{0x65, 127}, {0x68, 127}, {0x6F, 127}, {0x6C, 255}});
    const auto four = table({{0x61, 255}, {0x62, 255}, {0x63, 255}, {0x64, 255}});
    const auto single = table({{0x76, 1}});
    // A stream that decodes successfully has exactly bits / 8 + 1 bytes: hello uses 10 bits and
    // needs 2, abcd uses 8 and also needs 2, a one-leaf tree uses none and needs 1. Only a count
    // of 0 accepts an empty stream as well. Bytes decoded before a failure stay in the output:
    // with count 9, the 6 padding bits after hello read as two more h, and the last two bytes
    // remain untouched.
    const DecodeCase cases[] = {
        {"hello", hello, bytes({0x07, 0x40}), 5, SUCCESS, "hello"},
        {"one byte appended", hello, bytes({0x07, 0x40, 0x00}), 5, WRONG_PARAMETERS, "hello"},
        {"cut in a code", hello, bytes({0x07}), 5, WRONG_PARAMETERS, "hell."},
        {"padding is not examined", hello, bytes({0x07, 0x7F}), 5, SUCCESS, "hello"},
        {"count above the stream", hello, bytes({0x07, 0x40}), 9, WRONG_PARAMETERS, "hellohh.."},
        {"count below the stream", hello, bytes({0x07, 0x40}), 2, WRONG_PARAMETERS, "he"},
        {"codes fill the last byte", four, bytes({0xD8, 0x00}), 4, SUCCESS, "abcd"},
        {"closing zero byte missing", four, bytes({0xD8}), 4, WRONG_PARAMETERS, "abcd"},
        {"empty stream reads as zero bits", hello, "", 4, WRONG_PARAMETERS, "hh.."},
        {"no bytes, empty stream", hello, "", 0, SUCCESS, ""},
        {"no bytes, one stream byte", hello, bytes({0xFF}), 0, SUCCESS, ""},
        {"no bytes, two stream bytes", hello, bytes({0x00, 0x00}), 0, WRONG_PARAMETERS, ""},
        {"one leaf", single, bytes({0x00}), 4, SUCCESS, "vvvv"},
        {"one leaf, empty stream", single, "", 4, WRONG_PARAMETERS, "vvvv"},
        {"one leaf, two stream bytes", single, bytes({0x00, 0x00}), 4, WRONG_PARAMETERS, "vvvv"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.output;
        std::replace(expected.begin(), expected.end(), '.', '#');
        const NodePtr root = buildTree(c.frequencies);
        std::string reference(c.count, '#');
        EXPECT_EQ(referenceDecode(c.stream, root, c.count, reference), c.result);
        EXPECT_EQ(reference, expected);
        std::string fast(c.count, '#');
        EXPECT_EQ(decode(c.stream, root, c.count, fast), c.result);
        EXPECT_EQ(fast, expected);
    }
}

// Runs both decoders on the same stream, into outputs filled with the same marker bytes, and compares everything.
void expectSameDecoding(const std::string& stream, const NodePtr& root, std::uint32_t count, const char* what) {
    // Both outputs start with the same filler, so the comparison also shows a byte that only one
    // decoder wrote, unless it wrote the filler value itself.
    std::string reference(count, '\x5A');
    std::string fast(count, '\x5A');
    const LumoError expected = referenceDecode(stream, root, count, reference);
    const LumoError actual = decode(stream, root, count, fast);
    EXPECT_EQ(actual, expected) << what << ", stream of " << stream.size() << " bytes, count " << count;
    EXPECT_TRUE(fast == reference) << what << ", stream of " << stream.size() << " bytes, count " << count;
}

TEST(BitStream, FastDecoderMatchesTreeWalk) {
    std::mt19937 random(98765);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const auto tables = sampleTables(random);
    bool sawLongCodes = false;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE("table " + std::to_string(t));
        const NodePtr root = buildTree(tables[t]);
        // The next table's tree, wrapping to the first at the end. It reads the stream's bits as
        // foreign codes, where the test asks only that both decoders agree.
        const NodePtr otherRoot = buildTree(tables[(t + 1) % tables.size()]);
        const CodeTable codes = codesFor(tables[t]);
        for (const auto& code : codes)
            sawLongCodes = sawLongCodes || code.size() > 11;
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{17},
                                         std::size_t{64}, std::size_t{333}, std::size_t{4000}}) {
            const std::string message = messageFor(tables[t], length, random);
            std::string stream;
            referenceWrite(message, codes, 0, stream);
            const auto count = static_cast<std::uint32_t>(length);
            {
                // Agreement alone would also hold if both decoders failed alike, so the valid
                // stream is checked against the message itself.
                std::string decoded(count, '\0');
                EXPECT_EQ(decode(stream, root, count, decoded), SUCCESS);
                EXPECT_TRUE(decoded == message);
            }
            expectSameDecoding(stream, root, count, "valid");
            // The padding can hold one more whole code, so no fixed result is expected here, only
            // the same one from both.
            expectSameDecoding(stream, root, count + 1, "count one too high");
            // A count of 0 minus 1 would wrap to 0xFFFFFFFF.
            if (count > 0) expectSameDecoding(stream, root, count - 1, "count one too low");
            expectSameDecoding(stream + static_cast<char>(anyByte(random)), root, count, "one byte appended");
            expectSameDecoding(stream + std::string(9, '\0'), root, count, "nine bytes appended");
            expectSameDecoding(stream, otherRoot, count, "another tree");
            // Cuts of up to 10 bytes can remove more than a whole 64-bit window. The minimum keeps
            // substr in range, and a short stream is cut down to nothing.
            for (std::size_t cut = 1; cut <= std::min<std::size_t>(stream.size(), 10); ++cut) {
                expectSameDecoding(stream.substr(0, stream.size() - cut), root, count, "truncated");
            }
            if (!stream.empty()) {
                std::string flipped = stream;
                flipped[static_cast<std::size_t>(anyByte(random)) % flipped.size()] ^=
                    static_cast<char>(1 << (anyByte(random) % 8));
                expectSameDecoding(flipped, root, count, "one bit flipped");
            }
        }
        {
            const std::string longest = longestCodesMessage(codes, 2000, random);
            std::string stream;
            referenceWrite(longest, codes, 0, stream);
            expectSameDecoding(stream, root, 2000, "longest codes");
            // The stream has at least one byte, even for a one-leaf tree, so the subtraction
            // cannot wrap.
            expectSameDecoding(stream.substr(0, stream.size() - 1), root, 2000, "longest codes, truncated");
        }
        // Stream lengths of 0 to 39 bytes and counts of 0 to 63 are drawn independently, so empty
        // streams, zero counts and counts beyond the stream can all come up.
        for (int trial = 0; trial < 20; ++trial) {
            std::string noise(static_cast<std::size_t>(anyByte(random) % 40), '\0');
            for (auto& byte : noise)
                byte = static_cast<char>(anyByte(random));
            expectSameDecoding(noise, root, static_cast<std::uint32_t>(anyByte(random) % 64), "random bytes");
        }
    }
    EXPECT_TRUE(sawLongCodes) << "no sample tree exercises codes beyond the lookup table";
}

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
