// SPDX-License-Identifier: MIT
// Four 128-bit lanes folded forward by x^512 and x^(512+64), then into one lane, reduced to 64 and 32 bits and
// Barrett-reduced, with the bit-reflected constants of the zlib polynomial. Built for x86 only; the functions carry
// their own target attribute, so the rest of the tool needs no special flags.
#include "crc32Folding.hpp"

#include <immintrin.h>

namespace lumoUtils::tool::detail {
namespace {

// x^(4*128+32) and x^(4*128-32) mod P, bit-reflected and shifted: folding across four lanes.
constexpr std::uint64_t fold4Low = 0x0154442bd4u;
constexpr std::uint64_t fold4High = 0x01c6e41596u;
// The same for one lane.
constexpr std::uint64_t fold1Low = 0x01751997d0u;
constexpr std::uint64_t fold1High = 0x00ccaa009eu;
// x^64 mod P, for the step from 96 to 64 bits.
constexpr std::uint64_t fold64 = 0x0163cd6124u;
// P itself and floor(x^64 / P), reflected, for the Barrett reduction.
constexpr std::uint64_t polynomial = 0x01db710641u;
constexpr std::uint64_t barrett = 0x01f7011641u;

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) __m128i load(const unsigned char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

} // namespace

bool crcFoldingAvailable() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldCrc32(std::uint32_t state, const unsigned char* bytes,
                                                                 std::size_t length) {
    __m128i lane1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i lane2 = load(bytes + 16);
    __m128i lane3 = load(bytes + 32);
    __m128i lane4 = load(bytes + 48);
    bytes += 64;
    length -= 64;
    const __m128i four = _mm_set_epi64x(static_cast<long long>(fold4High), static_cast<long long>(fold4Low));
    while (length >= 64) {
        lane1 = fold(lane1, four, load(bytes));
        lane2 = fold(lane2, four, load(bytes + 16));
        lane3 = fold(lane3, four, load(bytes + 32));
        lane4 = fold(lane4, four, load(bytes + 48));
        bytes += 64;
        length -= 64;
    }
    const __m128i one = _mm_set_epi64x(static_cast<long long>(fold1High), static_cast<long long>(fold1Low));
    __m128i value = fold(lane1, one, lane2);
    value = fold(value, one, lane3);
    value = fold(value, one, lane4);
    while (length >= 16) {
        value = fold(value, one, load(bytes));
        bytes += 16;
        length -= 16;
    }
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i product = _mm_clmulepi64_si128(value, one, 0x10);
    value = _mm_xor_si128(_mm_srli_si128(value, 8), product);
    const __m128i sixtyFour = _mm_set_epi64x(0, static_cast<long long>(fold64));
    product = _mm_srli_si128(value, 4);
    value = _mm_clmulepi64_si128(_mm_and_si128(value, low32), sixtyFour, 0x00);
    value = _mm_xor_si128(value, product);
    // Barrett reduction to 32 bits.
    const __m128i reduction = _mm_set_epi64x(static_cast<long long>(barrett), static_cast<long long>(polynomial));
    product = _mm_clmulepi64_si128(_mm_and_si128(value, low32), reduction, 0x10);
    product = _mm_clmulepi64_si128(_mm_and_si128(product, low32), reduction, 0x00);
    value = _mm_xor_si128(value, product);
    return static_cast<std::uint32_t>(_mm_extract_epi32(value, 1));
}

} // namespace lumoUtils::tool::detail
