// SPDX-License-Identifier: MIT
// The packed file: "LUMO", a codec byte (1 generic, 2 fixed), the CRC-32 of the original data (big-endian), then
// the codec's output exactly as the compression library writes it.
#pragma once

#include "codec.hpp"

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// Bytes in front of the codec's output.
constexpr std::size_t packHeaderSize = 9;
/// The largest original the format holds: the codecs' length field has 32 bits.
constexpr std::uint64_t packLimit = 0xFFFFFFFFull;

/// The 9 header bytes for data coded with `codec` (GENERIC or FIXED) whose CRC-32 is `crc`.
std::string packHeader(Codec codec, std::uint32_t crc);

/// Reads the header at the start of `packed`: false with `error` set when it is too short, the magic is wrong or
/// the codec byte is unknown.
bool readPackHeader(const std::string& packed, Codec& codec, std::uint32_t& crc, std::string& error);

} // namespace lumoUtils::tool
