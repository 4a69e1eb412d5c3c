// SPDX-License-Identifier: MIT
// The encoder as the library had it before the multi-table count and the 64-bit writer: a four-table count with
// byte loads, and a writer that flushes 32 bits at a time with two codes per flush. Kept as the reference that the
// faster encoders must match byte for byte, and as the "previous" row of the encode benchmark.
#pragma once

#include "huffmanTree.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoTest::previous {

using lumoUtils::compression::algorithm::detail::CodeTable;

// Turns a string into a length header and a packed stream of Huffman codes. genericCompress counts
// the bytes, scales the counts to weights that fit a byte, stores them as the table, and has the
// library's buildTree and buildMappings derive the codes from those same weights. Codes then packs
// each code into an integer for writeStream, which appends the stream behind the header.
// fixedCompress skips the counting and takes ready codes, so its header is the length alone. The
// header must be complete before writeStream runs, because its size gives the start position.
inline std::vector<std::uint8_t> calcFrequencies(const std::string& input) {
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++partial[0][in[i]];
        ++partial[1][in[i + 1]];
        ++partial[2][in[i + 2]];
        ++partial[3][in[i + 3]];
    }
    for (; i < size; ++i)
        ++partial[0][in[i]];
    std::array<std::uint32_t, 256> counts{};
    std::uint32_t largest = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
        if (counts[v] > largest) largest = counts[v];
    }
    std::vector<std::uint8_t> frequencies(256, 0);
    if (largest == 0) return frequencies;
    for (std::size_t v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        const double share = static_cast<double>(counts[v]) / static_cast<double>(largest);
        const auto entry = static_cast<std::uint8_t>(share * 255.0);
        frequencies[v] = entry == 0 ? 1 : entry;
    }
    return frequencies;
}

// The length is needed beside the bits because leading zeros vanish in the integer: 01 and 1 both
// have bits 1. A code may have at most 32 bits.
struct Code {
    std::uint32_t bits = 0; // right-aligned, first bit most significant
    std::uint32_t length = 0;
};

struct Codes {
    std::array<Code, 256> codes{};
    std::uint32_t maxLength = 0;

    explicit Codes(const CodeTable& mappings) {
        for (std::size_t v = 0; v < 256; ++v) {
            // The code 1, 0, 1 grows as 1, 2, 5, so its first bit ends up most significant.
            for (const bool bit : mappings[v])
                codes[v].bits = (codes[v].bits << 1) | (bit ? 1u : 0u);
            codes[v].length = static_cast<std::uint32_t>(mappings[v].size());
            maxLength = std::max(maxLength, codes[v].length);
        }
    }
};

// Writes big-endian on any host and touches four bytes each time, so the caller must have that
// much room.
inline void store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Collects codes at the low end of a 64-bit accumulator and stores the oldest 32 waiting bits once
// there are enough. startPosition is in bits and must be a multiple of 8, since it is divided down
// to a byte offset.
inline void writeStream(const std::string& input, const Codes& packed, std::uint64_t startPosition,
                        std::string& output) {
    // Without input no block runs, out stays null and the final store would write through it.
    if (input.empty()) return;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    const auto start = static_cast<std::size_t>(startPosition / 8);
    const Code* const codes = packed.codes.data();
    // Fewer than 32 bits wait between steps, so two codes of up to 16 bits bring the total to at
    // most 63, which still fits the accumulator.
    const bool twoPerFlush = packed.maxLength <= 16;
    std::uint64_t acc = 0;
    std::uint32_t pending = 0;
    std::size_t outPos = start;
    output.reserve(start + size / 8 * std::min<std::size_t>(packed.maxLength, 9) + 64);
    constexpr std::size_t blockSize = std::size_t{1} << 16;
    unsigned char* out = nullptr;
    for (std::size_t begin = 0; begin < size; begin += blockSize) {
        const std::size_t end = std::min(size, begin + blockSize);
        // Room for the block's longest possible codes; the 16 extra bytes cover bits carried over
        // from the previous block and the full four-byte stores.
        const std::size_t needed = outPos + ((end - begin) * packed.maxLength) / 8 + 16;
        if (output.size() < needed) output.resize(needed);
        // Fetched anew for each block, because resize may move the buffer.
        out = reinterpret_cast<unsigned char*>(&output[0]);
        std::size_t i = begin;
        if (twoPerFlush) {
            for (; i + 2 <= end; i += 2) {
                const Code first = codes[in[i]];
                const Code second = codes[in[i + 1]];
                const std::uint32_t pairLength = first.length + second.length;
                const std::uint64_t pairBits = (std::uint64_t{first.bits} << second.length) | second.bits;
                acc = (acc << pairLength) | pairBits;
                pending += pairLength;
                // The store happens for every pair, but outPos moves only when 32 bits are
                // complete; otherwise the next store overwrites it. With 20 bits waiting and a
                // pair of 14, 34 bits make one full word and 2 stay pending.
                const std::uint32_t full = pending >= 32 ? 32u : 0u;
                pending -= full;
                store32(out + outPos, static_cast<std::uint32_t>(acc >> pending));
                outPos += full / 8;
            }
        }
        // Takes the odd last byte of a block, or the whole block when codes exceed 16 bits.
        for (; i < end; ++i) {
            const Code code = codes[in[i]];
            acc = (acc << code.length) | code.bits;
            pending += code.length;
            if (pending >= 32) {
                pending -= 32;
                store32(out + outPos, static_cast<std::uint32_t>(acc >> pending));
                outPos += 4;
            }
        }
    }
    // Left-aligns the rest and pads with zeros: the bits 001 of "aab" become 0x20 in the first
    // byte.
    store32(out + outPos, static_cast<std::uint32_t>(acc << (32 - pending)));
    const std::uint64_t totalBits = std::uint64_t{outPos - start} * 8 + pending;
    // Cuts off the slack. A stream ending on a byte boundary still gets one more zero byte: 3 bits
    // take 1 byte, 8 bits take 2.
    output.resize(start + static_cast<std::size_t>(totalBits / 8) + 1);
}

// Only the low 32 bits of the length are kept.
inline void appendLength(std::string& output, std::size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8)
        output.push_back(static_cast<char>((length >> shift) & 0xFF));
}

// HuffmanGeneric::compress as it was, for inputs the length field can hold.
inline std::string genericCompress(const std::string& input) {
    const std::vector<std::uint8_t> frequencies = calcFrequencies(input);
    std::string output(frequencies.begin(), frequencies.end());
    appendLength(output, input.size());
    // An empty input ends as 260 zero bytes, and no tree is built from a table without weights.
    if (input.empty()) return output;
    CodeTable mappings(256);
    lumoUtils::compression::algorithm::detail::buildMappings(
        lumoUtils::compression::algorithm::detail::buildTree(frequencies), {}, mappings);
    writeStream(input, Codes(mappings), output.size() * 8, output);
    return output;
}

// HuffmanFixed::compress as it was, given the fixed code table.
inline std::string fixedCompress(const std::string& input, const Codes& fixedCodes) {
    std::string output;
    appendLength(output, input.size());
    writeStream(input, fixedCodes, output.size() * 8, output);
    return output;
}

} // namespace lumoTest::previous
