// SPDX-License-Identifier: MIT
// CRC-32 with the polynomial of zlib and PNG (reflected 0xEDB88320, initial and final value 0xFFFFFFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// Continues the CRC `crc` (0 for the start) over `length` bytes at `data` and returns the new CRC, so
/// crc32Update(crc32Update(0, a), b) equals the CRC of a followed by b.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length);

/// The CRC-32 of a whole string.
inline std::uint32_t crc32(const std::string& data) {
    return crc32Update(0, data.data(), data.size());
}

/// The CRC of A followed by B from the CRC of A, the CRC of B and the length of B, without the bytes, so blocks
/// checked on several threads give the CRC of the whole.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

/// The CRC as 8 lowercase hexadecimal digits.
std::string crc32Hex(std::uint32_t crc);

} // namespace lumoUtils::tool
