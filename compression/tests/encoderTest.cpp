// SPDX-License-Identifier: MIT
// Tests of the encoders: the byte count, the sliced writer, and both codecs' compress (one thread and many) against
// the previous encoder, byte for byte.
#include "encoder.hpp"
#include "codecFormat.hpp"
#include "fixedFrequencies.hpp"
#include "histogram.hpp"
#include "huffmanTree.hpp"
#include "lumoTestSupport.hpp"
#include "parallelEncode.hpp"
#include "previousEncoder.hpp"
#include "referenceCoder.hpp"

#include <lumoUtils/compression.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {
namespace {

namespace previous = lumoTest::previous;

CodeTable codesFor(const std::vector<std::uint8_t>& frequencies) {
    CodeTable codes(256);
    buildMappings(buildTree(frequencies), {}, codes);
    return codes;
}

const previous::Codes& previousFixedCodes() {
    static const previous::Codes codes(
        codesFor(std::vector<std::uint8_t>(fixedFrequencies.begin(), fixedFrequencies.end())));
    return codes;
}

std::string randomBytes(std::size_t size, std::mt19937& random) {
    std::string data(size, '\0');
    for (auto& byte : data)
        byte = static_cast<char>(random() & 0xFF);
    return data;
}

// Inputs shaped like the files the codecs meet: prose, source code, an executable (runs of zeros, small integers,
// scattered bytes of every value), and data dominated by one value, whose rare values get the longest codes.
std::string prose(std::size_t size) {
    static const char* const words[] = {"and",   "the",  "LORD",  "said",  "unto", "him,", "Behold", "I",    "have",
                                        "given", "thee", "every", "herb;", "and",  "it",   "was",    "so.\n"};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::string(words[(i * 7 + i / 3) % 17]) + ' ';
    text.resize(size);
    return text;
}

std::string sourceCode(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "    template <typename _Tp> constexpr bool __is_" + std::to_string(i % 97) + "_v = sizeof(_Tp) > " +
                std::to_string(i % 13) + "; // { }\n";
    text.resize(size);
    return text;
}

std::string executable(std::size_t size, std::mt19937& random) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned kind = (i / 64) % 4;
        if (kind == 1) data[i] = static_cast<char>(random() % 8);
        if (kind == 2) data[i] = static_cast<char>(random() & 0xFF);
        if (kind == 3 && i % 4 == 0) data[i] = static_cast<char>(0x48 + random() % 4);
    }
    return data;
}

std::string skewed(std::size_t size, std::mt19937& random) {
    std::string data(size, 'x');
    for (std::size_t i = 0; i < size; i += 1 + random() % 500)
        data[i] = static_cast<char>(random() & 0xFF);
    return data;
}

// Code tables of the shapes the writer meets: the fixed one, a deep one (one value with rare others), two values,
// and one value alone, whose code is empty.
std::vector<std::vector<std::uint8_t>> sampleTables(std::mt19937& random) {
    return {std::vector<std::uint8_t>(fixedFrequencies.begin(), fixedFrequencies.end()),
            previous::calcFrequencies(skewed(3000, random)), previous::calcFrequencies("ab"),
            previous::calcFrequencies("z")};
}

// `size` bytes drawn from the values the table has codes for.
std::string messageFor(const std::vector<std::uint8_t>& frequencies, std::size_t size, std::mt19937& random) {
    std::vector<char> present;
    for (unsigned v = 0; v < 256; ++v) {
        if (frequencies[v] != 0) present.push_back(static_cast<char>(v));
    }
    std::string message;
    for (std::size_t i = 0; i < size; ++i)
        message.push_back(present[random() % present.size()]);
    return message;
}

void expectSameAsPrevious(const std::string& input, const std::string& what) {
    SCOPED_TRACE(what + ", " + std::to_string(input.size()) + " bytes");
    std::string generic = "previous content";
    ASSERT_EQ(HuffmanGeneric::compress(input, generic), SUCCESS);
    EXPECT_TRUE(generic == previous::genericCompress(input)) << "HuffmanGeneric";
    std::string fixed = "previous content";
    ASSERT_EQ(HuffmanFixed::compress(input, fixed), SUCCESS);
    EXPECT_TRUE(fixed == previous::fixedCompress(input, previousFixedCodes())) << "HuffmanFixed";
}

TEST(Encoder, CompressGivesThePreviousEncodersBytes) {
    std::mt19937 random(7);
    std::string allValues;
    for (int v = 0; v < 256; ++v)
        allValues.push_back(static_cast<char>(v));
    expectSameAsPrevious("", "empty");
    expectSameAsPrevious("a", "one byte");
    expectSameAsPrevious(allValues, "all 256 values");
    expectSameAsPrevious(allValues + allValues + "zzz", "all values twice");
    for (const std::size_t size : {1, 7, 8, 9, 64, 65, 70000})
        expectSameAsPrevious(std::string(size, '\x9C'), "one value repeated");
    // Every size up to a few of the writer's 8-byte steps and past the count's 16-byte strides, then sizes around
    // the count's small-input limit and the 64 KiB output blocks.
    for (std::size_t size = 1; size <= 80; ++size) {
        expectSameAsPrevious(prose(size), "prose");
        expectSameAsPrevious(randomBytes(size, random), "random");
    }
    for (const std::size_t size : {1023, 1024, 1025, 65535, 65536, 65537, 131073, 300001}) {
        expectSameAsPrevious(prose(size), "prose");
        expectSameAsPrevious(sourceCode(size), "source code");
        expectSameAsPrevious(executable(size, random), "executable");
        expectSameAsPrevious(skewed(size, random), "one value with rare others");
        expectSameAsPrevious(randomBytes(size, random), "random");
    }
}

TEST(Encoder, ThreadsGiveTheOneThreadBytes) {
    std::mt19937 random(11);
    const std::size_t slice = minSliceBytes;
    // Sizes at which the number of slices changes, and a few between, so slice bounds fall on all bit offsets; the
    // kind of content changes from size to size.
    const std::size_t sizes[] = {2 * slice - 1, 2 * slice, 2 * slice + 1, 3 * slice + 5, 5 * slice + 3, 8 * slice + 7};
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        const std::size_t size = sizes[k];
        const std::string input = k % 3 == 0   ? prose(size)
                                  : k % 3 == 1 ? executable(size, random)
                                               : skewed(size, random);
        SCOPED_TRACE(std::to_string(size) + " bytes, content kind " + std::to_string(k % 3));
        std::string generic;
        std::string fixed;
        ASSERT_EQ(HuffmanGeneric::compress(input, generic), SUCCESS);
        ASSERT_EQ(HuffmanFixed::compress(input, fixed), SUCCESS);
        for (unsigned threads = 0; threads <= 8; ++threads) {
            std::string threadedGeneric = "previous content";
            std::string threadedFixed = "previous content";
            EXPECT_EQ(HuffmanGeneric::compress(input, threadedGeneric, threads), SUCCESS);
            EXPECT_EQ(HuffmanFixed::compress(input, threadedFixed, threads), SUCCESS);
            EXPECT_TRUE(threadedGeneric == generic) << "HuffmanGeneric, " << threads << " threads";
            EXPECT_TRUE(threadedFixed == fixed) << "HuffmanFixed, " << threads << " threads";
        }
    }
    // The small inputs stay on the calling thread, with the same results.
    for (const std::string& input : {std::string(), std::string("a"), prose(1000)}) {
        std::string generic;
        std::string threaded;
        ASSERT_EQ(HuffmanGeneric::compress(input, generic), SUCCESS);
        EXPECT_EQ(HuffmanGeneric::compress(input, threaded, 8), SUCCESS);
        EXPECT_TRUE(threaded == generic);
        ASSERT_EQ(HuffmanFixed::compress(input, generic), SUCCESS);
        EXPECT_EQ(HuffmanFixed::compress(input, threaded, 8), SUCCESS);
        EXPECT_TRUE(threaded == generic);
    }
}

// The join of slices for any cut, down to slices that complete no byte of their own, so that three or more slices
// share one byte, and empty slices: the same bytes as one writer, whether the slices' bits come from their counts
// or are measured from their bytes.
TEST(Encoder, SlicesJoinAtEveryBitOffset) {
    std::mt19937 random(13);
    for (const auto& frequencies : sampleTables(random)) {
        const PackedCodes packed(codesFor(frequencies));
        const PairLengths pairs(packed);
        for (const std::size_t size : {0, 1, 3, 13, 40, 300, 200000}) {
            const std::string message = messageFor(frequencies, size, random);
            const std::string prefix = "hdr";
            std::string expected = prefix;
            writeStream(message, packed, prefix.size() * 8, expected);
            const auto* data = reinterpret_cast<const unsigned char*>(message.data());
            for (const unsigned count : {1u, 2u, 3u, 7u}) {
                SCOPED_TRACE(std::to_string(size) + " bytes in " + std::to_string(count) + " slices");
                Slices counted = cutSlices(data, message.size(), count);
                setBits(counted, countSlices(counted), packed);
                std::string fromCounts = prefix;
                writeSlices(counted, packed, fromCounts);
                EXPECT_EQ(fromCounts, expected);
                // Fewer threads than slices: each thread writes several, in order.
                Slices measured = cutSlices(data, message.size(), count, 2);
                measureSlices(measured, pairs);
                EXPECT_EQ(measured.bits, counted.bits);
                std::string written = prefix;
                writeSlices(measured, packed, written);
                EXPECT_TRUE(written == expected);
            }
        }
    }
}

TEST(Encoder, SlicesOnlyAboveTheSizeWhereThreadsPay) {
    EXPECT_EQ(sliceCount(0, 8), 1u);
    EXPECT_EQ(sliceCount(2 * minSliceBytes - 1, 8), 1u);
    EXPECT_EQ(sliceCount(2 * minSliceBytes, 8), 2u);
    EXPECT_EQ(sliceCount(100 * minSliceBytes, 8), 8u);
    EXPECT_EQ(sliceCount(100 * minSliceBytes, 1), 1u);
    EXPECT_GE(sliceCount(100 * minSliceBytes, 0), 1u);
}

// Both codecs refuse an input through this one check of its size. An input of 0xFFFFFFFF bytes still fits the
// 32-bit length field and must be compressed; one byte more must be refused. The check is called directly, since a
// 4 GiB string would cost 4 GiB of memory on every test run.
TEST(Encoder, LengthFieldTakesInputsUpTo0xFFFFFFFFBytes) {
    EXPECT_FALSE(exceedsLengthField(std::uint64_t{0xFFFFFFFE}));
    EXPECT_FALSE(exceedsLengthField(std::uint64_t{0xFFFFFFFF}));
    EXPECT_TRUE(exceedsLengthField(std::uint64_t{0x100000000}));
    EXPECT_TRUE(exceedsLengthField(std::uint64_t{0xFFFFFFFFFFFFFFFF}));
    EXPECT_FALSE(exceedsLengthField(std::uint32_t{0xFFFFFFFF}));
}

// The byte-pair table must give the bits the counts give, for every length (words of eight bytes and the
// single-byte tail) and for codes of different lengths in the two bytes of a pair.
TEST(Encoder, PairLengthsGiveTheCountedBits) {
    std::mt19937 random(17);
    for (const auto& frequencies : sampleTables(random)) {
        const PackedCodes packed(codesFor(frequencies));
        const PairLengths pairs(packed);
        for (const std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 1001}) {
            const std::string data = messageFor(frequencies, size, random);
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
            EXPECT_EQ(codedBits(bytes, data.size(), pairs), codedBits(countBytes(bytes, data.size()), packed))
                << size << " bytes";
        }
    }
}

TEST(Encoder, CountsEveryByte) {
    std::mt19937 random(3);
    for (const std::size_t size : {0, 1, 15, 16, 17, 33, 1023, 1024, 1025, 1039, 1040, 1041, 5000}) {
        const std::string data = size % 2 == 0 ? randomBytes(size, random) : std::string(size, '\xFF');
        ByteCounts expected{};
        for (const char byte : data)
            ++expected[static_cast<unsigned char>(byte)];
        EXPECT_EQ(countBytes(reinterpret_cast<const unsigned char*>(data.data()), data.size()), expected)
            << size << " bytes";
    }
}

// A writer that starts some bits into its first byte and is given a limit exactly at its last complete byte must
// produce the shifted stream and store nothing past the limit: neighbouring slices of one buffer rely on it.
TEST(Encoder, SliceWriterStaysInsideItsBytes) {
    std::mt19937 random(5);
    for (const auto& frequencies : sampleTables(random)) {
        const CodeTable codes = codesFor(frequencies);
        const PackedCodes packed(codes);
        if (packed.maxLength == 0) continue; // no code bits to place
        for (const std::size_t size : {1, 2, 9, 40, 333, 4000}) {
            const std::string message = messageFor(frequencies, size, random);
            for (unsigned lead = 0; lead < 8; ++lead) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(lead) + " lead bits");
                // The expected stream: `lead` zero bits, then the codes.
                std::string expected;
                std::uint64_t bits = lead;
                for (const char byte : message)
                    bits += codes[static_cast<unsigned char>(byte)].size();
                lumoTest::referenceWrite(message, codes, 0, expected);
                std::string shifted(static_cast<std::size_t>(bits / 8) + 1, '\0');
                for (std::uint64_t p = lead; p < bits; ++p) {
                    const std::uint64_t q = p - lead;
                    if ((static_cast<unsigned char>(expected[q / 8]) >> (7 - q % 8)) & 1u)
                        shifted[p / 8] = static_cast<char>(shifted[p / 8] | (0x80 >> (p % 8)));
                }
                const std::size_t complete = static_cast<std::size_t>(bits / 8);
                std::vector<unsigned char> buffer(complete + 16, 0xA5);
                BitWriter writer(lead);
                writer.put(reinterpret_cast<const unsigned char*>(message.data()), message.size(), packed,
                           buffer.data(), complete);
                ASSERT_EQ(writer.completeBytes(), complete);
                EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(complete)),
                          shifted.substr(0, complete));
                EXPECT_EQ(writer.partialByte(), static_cast<unsigned char>(shifted[complete]));
                EXPECT_EQ(
                    std::vector<unsigned char>(buffer.begin() + static_cast<std::ptrdiff_t>(complete), buffer.end()),
                    std::vector<unsigned char>(16, 0xA5))
                    << "stored past the limit";
            }
        }
    }
}

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
