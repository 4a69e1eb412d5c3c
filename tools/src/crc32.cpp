// SPDX-License-Identifier: MIT
#include "crc32.hpp"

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

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    const Tables& t = tables();
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Undoes the final inversion of the previous call, which is what makes chaining work. A start
    // value of 0 becomes 0xFFFFFFFF.
    crc = ~crc;
    while (length >= 8) {
        // The bytes are joined by shifts, lowest first, so the result does not depend on the
        // machine's byte order or on the alignment of the data.
        const std::uint32_t low =
            crc ^ (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                   static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
        // The first byte has seven more after it in this block and so uses table 7, while the last
        // byte uses table 0.
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
        bytes += 8;
        length -= 8;
    }
    // Handles the last 0 to 7 bytes one at a time.
    while (length-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFFu];
    return ~crc;
}

std::string crc32Hex(std::uint32_t crc) {
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

} // namespace lumoUtils::tool
