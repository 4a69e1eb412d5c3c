// SPDX-License-Identifier: MIT
// The packed file formats. All numbers are unsigned and big-endian.
//
// Format 2 (written by lumo pack):
//   header  "LUMO", 0x80, codec byte (1 generic, 2 fixed), block-size byte B (16..26), 0
//   blocks  input length L (4 bytes, 1..2^B), stored length S (4), kind (1: 0 stored as is, S = L; 1 the codec's
//           output, S < L), CRC-32 of the L input bytes (4), then the S bytes
//   end     4 zero bytes, the total input length (8), the CRC-32 of the whole input (4); nothing after it
// Format 1 (read only): "LUMO", codec byte (1 generic, 2 fixed), CRC-32 of the original (4), then the codec's
// output for the whole original as the compression library writes it.
#pragma once

#include "codec.hpp"

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// Bytes in front of the codec's output in format 1.
constexpr std::size_t packHeaderSize = 9;
/// The largest original format 1 holds: the codecs' length field has 32 bits.
constexpr std::uint64_t packLimit = 0xFFFFFFFFull;

/// The 9 header bytes of format 1 for data coded with `codec` (GENERIC or FIXED) whose CRC-32 is `crc`.
std::string packHeader(Codec codec, std::uint32_t crc);

/// Reads the format-1 header at the start of `packed`: false with `error` set when it is too short, the magic is
/// wrong or the codec byte is unknown.
bool readPackHeader(const std::string& packed, Codec& codec, std::uint32_t& crc, std::string& error);

/// The byte after the magic that marks format 2; never a format-1 codec byte.
constexpr unsigned char formatTwoMarker = 0x80;
constexpr std::size_t magicSize = 4;
constexpr std::size_t streamHeaderSize = 8;
constexpr std::size_t blockHeaderSize = 13;
/// What follows the end's 4 zero bytes: the total length and the whole CRC.
constexpr std::size_t endTailSize = 12;
constexpr unsigned minBlockBits = 16;
constexpr unsigned maxBlockBits = 26;
constexpr unsigned defaultBlockBits = 20;

enum class BlockKind : unsigned char { STORED = 0, CODED = 1 };

struct BlockHeader {
    std::uint32_t inputLength = 0;
    std::uint32_t storedLength = 0;
    BlockKind kind = BlockKind::STORED;
    std::uint32_t crc = 0;
};

/// The 8 header bytes of format 2.
std::string streamHeader(Codec codec, unsigned blockBits);

/// Reads the 8 header bytes of format 2 (`header` holds at least 8 bytes); false with `error` set when a field is
/// out of range.
bool readStreamHeader(const std::string& header, Codec& codec, unsigned& blockBits, std::string& error);

/// Appends the 13 bytes of a block header.
void appendBlockHeader(std::string& out, const BlockHeader& block);

/// Reads the fields after the input length of a block header (9 bytes at `rest`) and checks every length against
/// the block size, before anything is allocated for the block: false with `error` set when the header cannot be
/// one this format writes.
bool readBlockHeader(std::uint32_t inputLength, const char* rest, unsigned blockBits, BlockHeader& block,
                     std::string& error);

/// The 16 bytes of the end.
std::string streamEnd(std::uint64_t totalLength, std::uint32_t crc);

/// Reads the 12 bytes after the end's zero length.
void readStreamEnd(const char* tail, std::uint64_t& totalLength, std::uint32_t& crc);

/// Reads `count` big-endian bytes at `bytes`.
std::uint64_t readBigEndian(const char* bytes, std::size_t count);

} // namespace lumoUtils::tool
