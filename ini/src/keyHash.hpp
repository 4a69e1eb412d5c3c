// SPDX-License-Identifier: MIT
// The keyed hash of the key index: SipHash, so that a file cannot be made of keys that all land in one slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumoUtils::iniParser::detail {

struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

// The key of this process, drawn once at first use. Unknown outside the process, so colliding keys cannot be
// prepared in advance, as they can for an unkeyed hash such as std::hash.
const HashKey& processHashKey() noexcept;

// SipHash-c-d of data under key (Aumasson and Bernstein); SipHash-2-4 is the reference form.
template <int compressionRounds, int finalizationRounds>
std::uint64_t sipHash(std::string_view data, const HashKey& key) noexcept {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
    const auto rotate = [](std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); };
    const auto rounds = [&](int count) {
        for (int r = 0; r < count; ++r) {
            v0 += v1;
            v1 = rotate(v1, 13) ^ v0;
            v0 = rotate(v0, 32);
            v2 += v3;
            v3 = rotate(v3, 16) ^ v2;
            v0 += v3;
            v3 = rotate(v3, 21) ^ v0;
            v2 += v1;
            v1 = rotate(v1, 17) ^ v2;
            v2 = rotate(v2, 32);
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    const std::size_t whole = size & ~static_cast<std::size_t>(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t word = 0;
        for (int b = 0; b < 8; ++b)
            word |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
        v3 ^= word;
        rounds(compressionRounds);
        v0 ^= word;
    }
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
    for (std::size_t i = whole; i < size; ++i)
        last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    rounds(compressionRounds);
    v0 ^= last;
    v2 ^= 0xff;
    rounds(finalizationRounds);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace lumoUtils::iniParser::detail
