// SPDX-License-Identifier: MIT
// Every fast decoder path (multi-symbol table, speculative segments on one thread, segments on many threads) set
// against the exact decoder: same result, same bytes, same partial output, on valid and on damaged streams.
#include "encoder.hpp"
#include "exactDecoder.hpp"
#include "fixedFrequencies.hpp"
#include "huffmanTree.hpp"
#include "lumoTestSupport.hpp"
#include "parallelDecode.hpp"

#include <lumoUtils/compression.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {
namespace {

struct Tree {
    const char* name;
    std::vector<std::uint8_t> frequencies;
};

std::vector<std::uint8_t> weights(std::initializer_list<std::pair<unsigned, unsigned>> entries) {
    std::vector<std::uint8_t> frequencies(256, 0);
    for (const auto& [value, weight] : entries)
        frequencies[value] = static_cast<std::uint8_t>(weight);
    return frequencies;
}

// Trees whose codes stress a different part of the decoders.
std::vector<Tree> sampleTrees() {
    std::vector<Tree> trees;
    trees.push_back({"fixed table", {fixedFrequencies.begin(), fixedFrequencies.end()}});
    std::vector<std::uint8_t> text(256, 1);
    const char* letters = " etaoinshrdlucmfwypvbgkjqxz\n.,";
    for (int i = 0; letters[i] != '\0'; ++i)
        text[static_cast<unsigned char>(letters[i])] = static_cast<std::uint8_t>(255 - i * 8);
    trees.push_back({"text-like", text});
    // 256 equal weights: every code 8 bits, so byte-aligned segments start in step.
    trees.push_back({"all values equal", std::vector<std::uint8_t>(256, 9)});
    // Eight equal weights: every code 3 bits; a segment starting at a bit that is not a multiple of 3 from the
    // stream start would never fall into step, so lanes and slices start at multiples of 3.
    trees.push_back({"eight 3-bit codes", weights({{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}})});
    // Seven 3-bit codes and two rare 4-bit ones: lanes that start out of step mostly stay so for a while, so they
    // miss, and the decoder backs off to one lane for the rounds that follow.
    trees.push_back({"3-bit codes, rare 4-bit ones",
                     weights({{1, 255}, {2, 255}, {3, 255}, {4, 255}, {5, 255}, {6, 255}, {7, 255}, {8, 1}, {9, 1}})});
    // Fibonacci weights: codes far beyond the table bits.
    std::vector<std::uint8_t> fibonacci(256, 0);
    unsigned a = 1, b = 1;
    for (unsigned v = 0; v < 13; ++v) {
        fibonacci[v] = static_cast<std::uint8_t>(a);
        const unsigned next = a + b;
        a = b;
        b = next;
    }
    for (unsigned v = 13; v < 40; ++v)
        fibonacci[v] = 255;
    trees.push_back({"long codes", fibonacci});
    trees.push_back({"two 1-bit codes", weights({{0x30, 255}, {0x31, 200}})});
    return trees;
}

std::string messageFor(const std::vector<std::uint8_t>& frequencies, std::size_t length, std::mt19937& random) {
    std::discrete_distribution<int> pick(frequencies.begin(), frequencies.end());
    std::string message(length, '\0');
    for (auto& byte : message)
        byte = static_cast<char>(pick(random));
    return message;
}

// Values drawn evenly from those with a code (mostly the long codes), followed by as many bytes of the most
// frequent value: the second part decodes to several times the bytes per bit of the first, more than the
// threads' slice buffers expect from the average.
std::string unevenMessage(const std::vector<std::uint8_t>& frequencies, std::size_t length, std::mt19937& random) {
    std::vector<std::uint8_t> even(frequencies.size(), 0);
    for (std::size_t v = 0; v < frequencies.size(); ++v)
        even[v] = frequencies[v] > 0 ? 1 : 0;
    const auto commonest = std::max_element(frequencies.begin(), frequencies.end()) - frequencies.begin();
    return messageFor(even, length, random) + std::string(length, static_cast<char>(commonest));
}

std::string streamFor(const std::string& message, const NodePtr& root) {
    CodeTable codes(256);
    buildMappings(root, {}, codes);
    std::string stream;
    writeStream(message, PackedCodes(codes), 0, stream);
    return stream;
}

struct PathCase {
    std::string name;
    DecodeOptions options;
};

// Small lanes and slices make short streams run through many rounds, joins and thread slices.
std::vector<PathCase> fastPaths() {
    std::vector<PathCase> paths;
    paths.push_back({"table", {DecodePath::TABLE, 1, SegmentDecoder::defaultLaneBytes, defaultBytesPerThread}});
    for (const std::size_t lane :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{333}, SegmentDecoder::defaultLaneBytes}) {
        paths.push_back({"segments, lanes of " + std::to_string(lane), {DecodePath::SEGMENTS, 1, lane, 1}});
    }
    for (unsigned threads = 1; threads <= 8; ++threads) {
        paths.push_back({std::to_string(threads) + " threads", {DecodePath::THREADS, threads, 50, 1}});
    }
    paths.push_back({"3 threads, default lanes", {DecodePath::THREADS, 3, SegmentDecoder::defaultLaneBytes, 1}});
    return paths;
}

void expectSameAsExact(const TableDecoder& decoder, const std::string& stream, std::uint32_t count,
                       const std::vector<PathCase>& paths, const std::string& what) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    std::string expected(count, '\x5A');
    const LumoError expectedResult =
        decodeWithPath(decoder, bytes, stream.size(), count, &expected[0], {DecodePath::EXACT, 1, 1, 1});
    for (const PathCase& path : paths) {
        std::string actual(count, '\x5A');
        // With nothing to decode the output may be null, and is, so that no path relies on having one.
        const LumoError result =
            decodeWithPath(decoder, bytes, stream.size(), count, count == 0 ? nullptr : &actual[0], path.options);
        ASSERT_EQ(result, expectedResult) << what << ", " << path.name;
        ASSERT_TRUE(actual == expected) << what << ", " << path.name << ": output differs";
    }
}

// The damaged-input table: each case changes a valid stream or its count.
struct Damage {
    const char* name;
    void (*apply)(std::string& stream, std::uint32_t& count, std::mt19937& random);
};

const Damage damages[] = {
    {"valid", [](std::string&, std::uint32_t&, std::mt19937&) {}},
    {"last byte cut", [](std::string& s, std::uint32_t&, std::mt19937&) { s.pop_back(); }},
    {"cut in the middle", [](std::string& s, std::uint32_t&, std::mt19937&) { s.resize(s.size() / 2); }},
    {"one byte appended", [](std::string& s, std::uint32_t&, std::mt19937&) { s.push_back('\x11'); }},
    {"nine bytes appended", [](std::string& s, std::uint32_t&, std::mt19937&) { s.append(9, '\0'); }},
    {"bit flipped near the start",
     [](std::string& s, std::uint32_t&, std::mt19937& r) { s[r() % std::min<std::size_t>(s.size(), 8)] ^= 0x10; }},
    {"bit flipped anywhere", [](std::string& s, std::uint32_t&, std::mt19937& r) { s[r() % s.size()] ^= 0x04; }},
    {"bit flipped near the end",
     [](std::string& s, std::uint32_t&, std::mt19937& r) {
         s[s.size() - 1 - r() % std::min<std::size_t>(s.size(), 40)] ^= 0x01;
     }},
    {"count one too high", [](std::string&, std::uint32_t& c, std::mt19937&) { ++c; }},
    {"count one too low", [](std::string&, std::uint32_t& c, std::mt19937&) { c -= c > 0 ? 1 : 0; }},
    {"count halved", [](std::string&, std::uint32_t& c, std::mt19937&) { c /= 2; }},
    {"count zero", [](std::string&, std::uint32_t& c, std::mt19937&) { c = 0; }},
    {"count doubled", [](std::string&, std::uint32_t& c, std::mt19937&) { c *= 2; }},
};

// One test per tree, so CTest runs them side by side.
class DecoderPaths : public ::testing::TestWithParam<std::size_t> {
protected:
    Tree tree() const { return sampleTrees()[GetParam()]; }
};

TEST_P(DecoderPaths, MatchTheExactDecoderOnValidAndDamagedStreams) {
    std::mt19937 random(20261222);
    const std::vector<PathCase> paths = fastPaths();
    const Tree sample = tree();
    SCOPED_TRACE(sample.name);
    const NodePtr root = buildTree(sample.frequencies);
    const TableDecoder decoder(*root);
    // Around the lane sizes above, and long enough for several rounds of the default lanes.
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{40}, std::size_t{700}, std::size_t{5000}, std::size_t{90000}}) {
        for (const bool uneven : {false, true}) {
            const std::string message = uneven ? unevenMessage(sample.frequencies, length, random)
                                               : messageFor(sample.frequencies, length, random);
            const std::string valid = streamFor(message, root);
            for (const Damage& damage : damages) {
                std::string stream = valid;
                auto count = static_cast<std::uint32_t>(message.size());
                damage.apply(stream, count, random);
                expectSameAsExact(decoder, stream, count, paths,
                                  std::string(damage.name) + ", " + std::to_string(message.size()) + " bytes" +
                                      (uneven ? ", uneven" : ""));
            }
        }
    }
}

TEST_P(DecoderPaths, DecodeValidStreamsBack) {
    std::mt19937 random(7);
    const Tree sample = tree();
    SCOPED_TRACE(sample.name);
    const NodePtr root = buildTree(sample.frequencies);
    const TableDecoder decoder(*root);
    for (const bool uneven : {false, true}) {
        const std::string message =
            uneven ? unevenMessage(sample.frequencies, 150000, random) : messageFor(sample.frequencies, 300000, random);
        const std::string stream = streamFor(message, root);
        for (const PathCase& path : fastPaths()) {
            std::string decoded(message.size(), '\0');
            EXPECT_EQ(decodeWithPath(decoder, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                                     static_cast<std::uint32_t>(message.size()), &decoded[0], path.options),
                      SUCCESS)
                << path.name;
            EXPECT_TRUE(decoded == message) << path.name << (uneven ? ", uneven" : "");
        }
    }
}

using Codec = LumoError (*)(const std::string&, std::string&);
using ThreadedCodec = LumoError (*)(const std::string&, std::string&, unsigned);

struct CodecCase {
    const char* name;
    Codec compress;
    Codec decompress;
    ThreadedCodec threaded;
    std::size_t lengthOffset;
};

const CodecCase codecs[] = {
    {"generic", HuffmanGeneric::compress, HuffmanGeneric::decompress, HuffmanGeneric::decompress, 256},
    {"fixed", HuffmanFixed::compress, HuffmanFixed::decompress, HuffmanFixed::decompress, 0},
};

// The public thread-count forms against the one-thread forms, on streams long enough that several threads take
// part with their default slice sizes, valid and damaged.
class DecompressWithThreads : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DecompressWithThreads, GivesWhatOneThreadGives) {
    const CodecCase& codec = codecs[GetParam()];
    SCOPED_TRACE(codec.name);
    std::mt19937 random(99);
    // About 1.2 MiB of stream: four slices of the default size.
    std::string text;
    while (text.size() < (std::size_t{2} << 20))
        text += messageFor(sampleTrees()[1].frequencies, 4096, random) + "In the beginning was the word.\n";
    std::string compressed;
    ASSERT_EQ(codec.compress(text, compressed), SUCCESS);
    std::vector<std::pair<std::string, std::string>> inputs = {{"valid", compressed}};
    inputs.push_back({"last byte cut", compressed.substr(0, compressed.size() - 1)});
    inputs.push_back({"cut in the middle", compressed.substr(0, compressed.size() / 2)});
    inputs.push_back({"one byte appended", compressed + '\x7F'});
    std::string flipped = compressed;
    flipped[flipped.size() / 3] ^= 0x20;
    inputs.push_back({"bit flipped", flipped});
    std::string shorter = compressed;
    shorter[codec.lengthOffset + 1] = static_cast<char>(shorter[codec.lengthOffset + 1] - 1);
    inputs.push_back({"length field 65536 too low", shorter});
    for (const auto& [name, input] : inputs) {
        std::string expected = "untouched";
        const LumoError expectedResult = codec.decompress(input, expected);
        // A flipped bit may still decode to the stored length of bytes ending in the last stream byte.
        if (name != "bit flipped") {
            EXPECT_EQ(expectedResult == SUCCESS, name == "valid") << name;
        }
        for (const unsigned threads : {0u, 1u, 2u, 3u, 4u, 8u}) {
            std::string actual = "untouched";
            EXPECT_EQ(codec.threaded(input, actual, threads), expectedResult) << name << ", threads " << threads;
            EXPECT_TRUE(actual == expected) << name << ", threads " << threads << ": output differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecompressWithThreads, ::testing::Range(std::size_t{0}, std::size(codecs)));

INSTANTIATE_TEST_SUITE_P(Trees, DecoderPaths, ::testing::Range(std::size_t{0}, sampleTrees().size()));

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
