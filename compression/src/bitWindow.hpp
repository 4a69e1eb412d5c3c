// SPDX-License-Identifier: MIT
// Reading the bit stream 64 bits at a time: the stream's first bit is the most significant bit of its first byte,
// so a window is eight bytes loaded big-endian and shifted left by the position's bit within its byte.
#pragma once

#include <cstdint>

namespace lumoUtils::compression::algorithm::detail {

/// Stream bits a window holds for sure, whatever bit of its first byte it starts at: 64 less up to 7 shifted out.
inline constexpr std::uint32_t windowBits = 57;

/// Eight stream bytes, the first most significant. Written byte by byte so that compilers make it one load and a
/// byte swap on any host byte order.
inline std::uint64_t loadStreamBits(const unsigned char* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}

/// The stream bits from bit `position` on, left-aligned; the caller makes sure that eight bytes lie at position / 8.
inline std::uint64_t windowAt(const unsigned char* stream, std::uint64_t position) {
    return loadStreamBits(stream + (position >> 3)) << (position & 7);
}

} // namespace lumoUtils::compression::algorithm::detail
