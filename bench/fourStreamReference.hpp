// SPDX-License-Identifier: MIT
// A yardstick for the decompression benchmarks: the usual fast Huffman decoder for a format that splits the data
// into four streams. One canonical code with lengths of at most 12 bits, a 4096-entry table giving one symbol per
// lookup, and four interleaved streams decoded in lock-step, each from a 64-bit window refilled every four
// symbols. It shows what a table decoder reaches when the format hands it four independent streams.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace fourStream {

constexpr std::uint32_t maxLength = 12;
constexpr std::size_t streamCount = 4;

struct Code {
    std::uint32_t bits = 0;
    std::uint32_t length = 0;
};

struct Encoded {
    std::array<std::string, streamCount> streams; // each padded with 8 zero bytes, so a window load never overruns
    std::array<std::size_t, streamCount> sizes{}; // bytes each stream decodes to
    std::array<std::uint16_t, 1u << maxLength> table{}; // symbol in the low byte, code length above it
};

// Huffman code lengths for the counts; counts are halved until no code is longer than maxLength.
inline std::array<std::uint32_t, 256> codeLengths(std::array<std::uint64_t, 256> counts) {
    for (;;) {
        std::array<std::uint32_t, 256> lengths{};
        using Item = std::pair<std::uint64_t, int>; // weight, node
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        for (int v = 0; v < 256; ++v) {
            if (counts[static_cast<std::size_t>(v)] == 0) continue;
            heap.push({counts[static_cast<std::size_t>(v)], v});
        }
        // Nodes 0..255 are the byte values; inner nodes follow.
        std::vector<int> up(256, -1);
        if (heap.size() == 1) {
            lengths[static_cast<std::size_t>(heap.top().second)] = 1;
            return lengths;
        }
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            const int node = static_cast<int>(up.size());
            up.push_back(-1);
            up[static_cast<std::size_t>(a.second)] = node;
            up[static_cast<std::size_t>(b.second)] = node;
            heap.push({a.first + b.first, node});
        }
        std::uint32_t longest = 0;
        for (int v = 0; v < 256; ++v) {
            if (counts[static_cast<std::size_t>(v)] == 0) continue;
            std::uint32_t depth = 0;
            for (int n = v; up[static_cast<std::size_t>(n)] != -1; n = up[static_cast<std::size_t>(n)])
                ++depth;
            lengths[static_cast<std::size_t>(v)] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= maxLength) return lengths;
        for (auto& count : counts) {
            if (count != 0) count = std::max<std::uint64_t>(1, count / 2);
        }
    }
}

// Canonical codes: shorter codes first, equal lengths by byte value.
inline std::array<Code, 256> canonicalCodes(const std::array<std::uint32_t, 256>& lengths) {
    std::array<Code, 256> codes{};
    std::uint32_t next = 0;
    for (std::uint32_t length = 1; length <= maxLength; ++length) {
        for (std::size_t v = 0; v < 256; ++v) {
            if (lengths[v] != length) continue;
            codes[v] = {next, length};
            ++next;
        }
        next <<= 1;
    }
    return codes;
}

inline Encoded encode(const std::string& input) {
    std::array<std::uint64_t, 256> counts{};
    for (const char c : input)
        ++counts[static_cast<unsigned char>(c)];
    const std::array<Code, 256> codes = canonicalCodes(codeLengths(counts));
    Encoded encoded;
    for (std::size_t v = 0; v < 256; ++v) {
        const Code code = codes[v];
        if (code.length == 0) continue;
        const std::uint32_t first = code.bits << (maxLength - code.length);
        for (std::uint32_t i = 0; i < (1u << (maxLength - code.length)); ++i)
            encoded.table[first + i] = static_cast<std::uint16_t>(v | (code.length << 8));
    }
    const std::size_t quarter = (input.size() + streamCount - 1) / streamCount;
    for (std::size_t s = 0; s < streamCount; ++s) {
        const std::size_t begin = std::min(input.size(), s * quarter);
        const std::size_t end = std::min(input.size(), begin + quarter);
        encoded.sizes[s] = end - begin;
        std::string& out = encoded.streams[s];
        std::uint64_t acc = 0;
        std::uint32_t pending = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const Code code = codes[static_cast<unsigned char>(input[i])];
            acc = (acc << code.length) | code.bits;
            pending += code.length;
            while (pending >= 8) {
                pending -= 8;
                out.push_back(static_cast<char>(acc >> pending));
            }
        }
        if (pending > 0) out.push_back(static_cast<char>(acc << (8 - pending)));
        out.append(8, '\0');
    }
    return encoded;
}

// Written out so that compilers make it one load and a byte swap.
inline std::uint64_t load64(const unsigned char* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}

// Decodes the four streams into output (which holds the sum of their sizes).
inline void decode(const Encoded& encoded, char* output) {
    const std::uint16_t* const table = encoded.table.data();
    std::array<const unsigned char*, streamCount> in{};
    std::array<std::uint64_t, streamCount> position{};
    std::array<char*, streamCount> out{};
    std::array<char*, streamCount> end{};
    char* next = output;
    for (std::size_t s = 0; s < streamCount; ++s) {
        in[s] = reinterpret_cast<const unsigned char*>(encoded.streams[s].data());
        out[s] = next;
        next += encoded.sizes[s];
        end[s] = next;
    }
    auto fourSymbols = [table](const unsigned char* stream, std::uint64_t& pos, char*& o) {
        const std::uint64_t window = load64(stream + (pos >> 3)) << (pos & 7);
        std::uint32_t used = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint16_t entry = table[(window << used) >> (64 - maxLength)];
            *o++ = static_cast<char>(entry & 0xFF);
            used += entry >> 8;
        }
        pos += used;
    };
    // Lock-step while every stream has four symbols to go (the last stream is the shortest), with each stream's
    // state in locals so it stays in registers.
    {
        const unsigned char *in0 = in[0], *in1 = in[1], *in2 = in[2], *in3 = in[3];
        std::uint64_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;
        char *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3];
        char* const last = end[3] - 4;
        while (o3 <= last) {
            fourSymbols(in0, p0, o0);
            fourSymbols(in1, p1, o1);
            fourSymbols(in2, p2, o2);
            fourSymbols(in3, p3, o3);
        }
        position = {p0, p1, p2, p3};
        out = {o0, o1, o2, o3};
    }
    for (std::size_t s = 0; s < streamCount; ++s) {
        while (out[s] < end[s]) {
            const std::uint64_t window = load64(in[s] + (position[s] >> 3)) << (position[s] & 7);
            const std::uint16_t entry = table[window >> (64 - maxLength)];
            *out[s]++ = static_cast<char>(entry & 0xFF);
            position[s] += entry >> 8;
        }
    }
}

} // namespace fourStream
