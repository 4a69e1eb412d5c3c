// SPDX-License-Identifier: MIT
#include "packFormat.hpp"

namespace lumoUtils::tool {
namespace {

constexpr char magic[] = "LUMO";

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t count) {
    for (std::size_t index = count; index-- > 0;)
        out += static_cast<char>((value >> (8 * index)) & 0xFFu);
}

bool codecFromByte(unsigned char byte, Codec& codec) {
    if (byte == 1) {
        codec = Codec::GENERIC;
    } else if (byte == 2) {
        codec = Codec::FIXED;
    } else {
        return false;
    }
    return true;
}

char codecByte(Codec codec) {
    return static_cast<char>(codec == Codec::FIXED ? 2 : 1);
}

} // namespace

std::uint64_t readBigEndian(const char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < count; ++index)
        value = value << 8 | static_cast<unsigned char>(bytes[index]);
    return value;
}

std::string packHeader(Codec codec, std::uint32_t crc) {
    std::string header(magic, magicSize);
    header += codecByte(codec);
    appendBigEndian(header, crc, 4);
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
    const auto byte = static_cast<unsigned char>(packed[magicSize]);
    if (!codecFromByte(byte, codec)) {
        error = "unknown codec " + std::to_string(byte);
        return false;
    }
    crc = static_cast<std::uint32_t>(readBigEndian(packed.data() + magicSize + 1, 4));
    return true;
}

std::string streamHeader(Codec codec, unsigned blockBits) {
    std::string header(magic, magicSize);
    header += static_cast<char>(formatTwoMarker);
    header += codecByte(codec);
    header += static_cast<char>(blockBits);
    header += '\0';
    return header;
}

bool readStreamHeader(const std::string& header, Codec& codec, unsigned& blockBits, std::string& error) {
    if (header.compare(0, magicSize, magic) != 0 || static_cast<unsigned char>(header[4]) != formatTwoMarker) {
        error = "not a packed file: wrong magic";
        return false;
    }
    const auto byte = static_cast<unsigned char>(header[5]);
    if (!codecFromByte(byte, codec)) {
        error = "unknown codec " + std::to_string(byte);
        return false;
    }
    blockBits = static_cast<unsigned char>(header[6]);
    if (blockBits < minBlockBits || blockBits > maxBlockBits) {
        error = "corrupt header: block size 2^" + std::to_string(blockBits) + " is out of range";
        return false;
    }
    if (header[7] != '\0') {
        error = "corrupt header: reserved byte is not zero";
        return false;
    }
    return true;
}

void appendBlockHeader(std::string& out, const BlockHeader& block) {
    appendBigEndian(out, block.inputLength, 4);
    appendBigEndian(out, block.storedLength, 4);
    out += static_cast<char>(block.kind);
    appendBigEndian(out, block.crc, 4);
}

bool readBlockHeader(std::uint32_t inputLength, const char* rest, unsigned blockBits, BlockHeader& block,
                     std::string& error) {
    const std::uint64_t blockLimit = std::uint64_t{1} << blockBits;
    block.inputLength = inputLength;
    block.storedLength = static_cast<std::uint32_t>(readBigEndian(rest, 4));
    const auto kind = static_cast<unsigned char>(rest[4]);
    block.crc = static_cast<std::uint32_t>(readBigEndian(rest + 5, 4));
    if (inputLength > blockLimit) {
        error = "corrupt block: " + std::to_string(inputLength) + " bytes in a block of at most " +
                std::to_string(blockLimit);
        return false;
    }
    if (kind == static_cast<unsigned char>(BlockKind::STORED)) {
        block.kind = BlockKind::STORED;
        if (block.storedLength == inputLength) return true;
        error = "corrupt block: a stored block of " + std::to_string(inputLength) + " bytes says it holds " +
                std::to_string(block.storedLength);
        return false;
    }
    if (kind != static_cast<unsigned char>(BlockKind::CODED)) {
        error = "corrupt block: unknown kind " + std::to_string(kind);
        return false;
    }
    block.kind = BlockKind::CODED;
    // A block is coded only when that makes it smaller.
    if (block.storedLength < inputLength) return true;
    error = "corrupt block: a coded block of " + std::to_string(inputLength) + " bytes says it stores " +
            std::to_string(block.storedLength);
    return false;
}

std::string streamEnd(std::uint64_t totalLength, std::uint32_t crc) {
    std::string end(4, '\0');
    appendBigEndian(end, totalLength, 8);
    appendBigEndian(end, crc, 4);
    return end;
}

void readStreamEnd(const char* tail, std::uint64_t& totalLength, std::uint32_t& crc) {
    totalLength = readBigEndian(tail, 8);
    crc = static_cast<std::uint32_t>(readBigEndian(tail + 8, 4));
}

} // namespace lumoUtils::tool
