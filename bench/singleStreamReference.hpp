// SPDX-License-Identifier: MIT
// A yardstick for the compression benchmarks: the usual plain Huffman encoder. Canonical codes for given code
// lengths, a 64-bit bit accumulator taking one code per step, and 32 bits stored whenever that many are waiting,
// into an output sized for the worst case up front. It shows what a straightforward single-stream encoder reaches.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace singleStream {

struct Code {
    std::uint32_t bits = 0;
    std::uint32_t length = 0;
};

// Canonical codes: shorter codes first, equal lengths by byte value. Lengths of up to 32 bits.
inline std::array<Code, 256> canonicalCodes(const std::array<std::uint32_t, 256>& lengths) {
    std::array<Code, 256> codes{};
    std::uint64_t next = 0;
    for (std::uint32_t length = 1; length <= 32; ++length) {
        for (std::size_t v = 0; v < 256; ++v) {
            if (lengths[v] != length) continue;
            codes[v] = {static_cast<std::uint32_t>(next), length};
            ++next;
        }
        next <<= 1;
    }
    return codes;
}

// Appends the codes of the input to output, most significant bit first, padded with 0 bits to a whole byte.
inline void encode(const std::string& input, const std::array<Code, 256>& codes, std::uint32_t maxLength,
                   std::string& output) {
    const std::size_t start = output.size();
    output.resize(start + input.size() * maxLength / 8 + 8);
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const auto* const end = in + input.size();
    std::uint64_t acc = 0;
    std::uint32_t pending = 0;
    for (; in != end; ++in) {
        const Code code = codes[*in];
        acc = (acc << code.length) | code.bits;
        pending += code.length;
        if (pending >= 32) {
            pending -= 32;
            const auto word = static_cast<std::uint32_t>(acc >> pending);
            const std::uint32_t bigEndian =
                (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
            std::memcpy(out, &bigEndian, 4); // the yardstick runs on little-endian hosts only
            out += 4;
        }
    }
    for (; pending >= 8; pending -= 8)
        *out++ = static_cast<unsigned char>(acc >> (pending - 8));
    if (pending > 0) *out++ = static_cast<unsigned char>(acc << (8 - pending));
    output.resize(static_cast<std::size_t>(out - reinterpret_cast<unsigned char*>(&output[0])));
}

} // namespace singleStream
