// SPDX-License-Identifier: MIT
#include "packFormat.hpp"

namespace lumoUtils::tool {
namespace {

// Writes and reads the fixed header: four magic bytes, one codec byte and four CRC bytes, highest
// first. The two functions mirror each other and must change together.
constexpr char magic[] = "LUMO";
constexpr std::size_t magicSize = 4;

} // namespace

std::string packHeader(Codec codec, std::uint32_t crc) {
    std::string header(magic, magicSize);
    // Any codec but FIXED is stored as 1, so callers must rule out NONE first.
    header += static_cast<char>(codec == Codec::FIXED ? 2 : 1);
    for (int shift = 24; shift >= 0; shift -= 8)
        header += static_cast<char>((crc >> shift) & 0xFFu);
    return header;
}

bool readPackHeader(const std::string& packed, Codec& codec, std::uint32_t& crc, std::string& error) {
    if (packed.size() < packHeaderSize) {
        error = "not a packed file: too short";
        return false;
    }
    if (packed.compare(0, magicSize, magic) != 0) {
        error = "not a packed file: wrong magic";
        return false;
    }
    const auto codecByte = static_cast<unsigned char>(packed[magicSize]);
    if (codecByte == 1) {
        codec = Codec::GENERIC;
    } else if (codecByte == 2) {
        codec = Codec::FIXED;
    } else {
        error = "unknown codec " + std::to_string(codecByte);
        return false;
    }
    crc = 0;
    // 0x12 0x34 0x56 0x78 gives 0x12345678. The unsigned cast stops bytes from 0x80 up being
    // sign-extended.
    for (std::size_t index = magicSize + 1; index < packHeaderSize; ++index)
        crc = crc << 8 | static_cast<unsigned char>(packed[index]);
    return true;
}

} // namespace lumoUtils::tool
