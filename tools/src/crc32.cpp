// SPDX-License-Identifier: MIT
#include "crc32.hpp"

#include "crc32Folding.hpp"

#include <array>
#include <cstdio>

namespace lumoUtils::tool {
namespace {

// Eight tables, so the loop consumes eight bytes per step (slicing-by-8).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 holds the CRC step for one byte, and table n the same byte followed by n zero bytes.
// That lets eight lookups be combined with XOR. For byte 128, seven shifts bring the bit down to 1
// and the eighth applies the polynomial, so tables[0][128] is 0xEDB88320.
Tables makeTables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        tables[0][byte] = crc;
    }
    for (std::uint32_t byte = 0; byte < 256; ++byte)
        for (std::size_t slice = 1; slice < 8; ++slice)
            tables[slice][byte] = (tables[slice - 1][byte] >> 8) ^ tables[0][tables[slice - 1][byte] & 0xFFu];
    return tables;
}

const Tables& tables() {
    // Built on first use. C++ makes the initialisation of a local static thread-safe, so
    // concurrent first calls share one table.
    static const Tables instance = makeTables();
    return instance;
}

constexpr std::uint32_t polynomial = 0xEDB88320u;

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order of the CRC (bit 31 is x^0).
std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t mask = 1u << 31; mask != 0; mask >>= 1) {
        if ((a & mask) != 0) product ^= b;
        b = (b & 1u) != 0 ? (b >> 1) ^ polynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0..67, so x^(8n) for any 64-bit n is a product of them.
std::array<std::uint32_t, 68> makePowers() {
    std::array<std::uint32_t, 68> powers{};
    std::uint32_t power = 1u << 30; // x^1
    for (std::uint32_t& entry : powers) {
        entry = power;
        power = multiplyModulo(power, power);
    }
    return powers;
}

} // namespace

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    static const std::array<std::uint32_t, 68> powers = makePowers();
    // Appending lengthB bytes multiplies the CRC of A by x^(8 lengthB); the CRC of B then adds on.
    std::uint32_t shift = 1u << 31; // x^0
    unsigned k = 3;                 // 8 = 2^3
    for (std::uint64_t n = lengthB; n != 0; n >>= 1, ++k)
        if ((n & 1u) != 0) shift = multiplyModulo(powers[k], shift);
    return multiplyModulo(shift, crcA) ^ crcB;
}

std::uint32_t detail::tableCrc32(std::uint32_t state, const unsigned char* bytes, std::size_t length) {
    const Tables& t = tables();
    while (length >= 8) {
        const std::uint32_t low =
            state ^ (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                     static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
        state = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
                t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0)
        state = (state >> 8) ^ t[0][(state ^ *bytes++) & 0xFFu];
    return state;
}

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t state = ~crc;
    if (length >= 64 && detail::crcFoldingAvailable()) {
        const std::size_t folded = length & ~std::size_t{15};
        state = detail::foldCrc32(state, bytes, folded);
        bytes += folded;
        length -= folded;
    }
    return ~detail::tableCrc32(state, bytes, length);
}

std::string crc32Hex(std::uint32_t crc) {
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

} // namespace lumoUtils::tool
