// SPDX-License-Identifier: MIT
// A yardstick for the compression benchmarks: the usual plain Huffman encoder. Canonical codes for given code
// lengths, a 64-bit bit accumulator taking one code per step, and 32 bits stored whenever that many are waiting
// (stored every step without a branch, kept only then), into an output sized for the worst case up front. It
// shows what a straightforward single-stream encoder reaches.
#pragma once

#include <array>
#include <cstdint>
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
    std::uint64_t acc = 0;
    std::uint32_t pending = 0;
    std::size_t pos = 0;
    for (const char c : input) {
        const Code code = codes[static_cast<unsigned char>(c)];
        acc = (acc << code.length) | code.bits;
        pending += code.length;
        // Without a branch: the 32 bits are stored every step and kept only once that many were waiting.
        const std::uint32_t full = pending >= 32 ? 1 : 0;
        const auto word = static_cast<std::uint32_t>(acc >> (pending - 32 * full));
        out[pos] = static_cast<unsigned char>(word >> 24);
        out[pos + 1] = static_cast<unsigned char>(word >> 16);
        out[pos + 2] = static_cast<unsigned char>(word >> 8);
        out[pos + 3] = static_cast<unsigned char>(word);
        pos += 4 * full;
        pending -= 32 * full;
    }
    for (; pending >= 8; pending -= 8)
        out[pos++] = static_cast<unsigned char>(acc >> (pending - 8));
    if (pending > 0) out[pos++] = static_cast<unsigned char>(acc << (8 - pending));
    output.resize(start + pos);
}

} // namespace singleStream
