// SPDX-License-Identifier: MIT
// The code writer both codecs use: codes gathered in a 64-bit word, several per step, stored eight bytes at a time.
#pragma once

#include "histogram.hpp"
#include "huffmanTree.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// A code table in the form the writer needs: each code left-aligned in a 64-bit word (first bit in the most
/// significant position, zeros below), with its length beside it. Codes of trees made by buildTree are at most
/// about 24 bits long (weights of at most 255 over at most 256 leaves bound the depth); the writer takes up to 57.
struct PackedCodes {
    std::array<std::uint64_t, 256> codes{};
    std::array<std::uint8_t, 256> lengths{};
    std::uint32_t maxLength = 0;
    std::uint32_t perStep = 1; // codes one step of the writer joins: as many as fit with 7 bits already waiting

    explicit PackedCodes(const CodeTable& mappings);
};

/// Number of stream bits the counted bytes take with these codes.
std::uint64_t codedBits(const ByteCounts& counts, const PackedCodes& codes);

/// The code bits of every pair of byte values, so that finding how many bits a stretch of input takes costs one
/// lookup per two bytes, without counting the bytes first.
struct PairLengths {
    explicit PairLengths(const PackedCodes& codes);
    std::vector<std::uint16_t> bits; // 65536 entries: the lengths of the entry's two bytes added
};

/// Number of stream bits data[0..size) takes with the codes `pairs` was made from.
std::uint64_t codedBits(const unsigned char* data, std::size_t size, const PairLengths& pairs);

/// Writes codes into a byte buffer from a given bit offset in its first byte. Bytes are only ever stored whole and
/// below a limit the caller sets, so several writers can fill neighbouring parts of one buffer at once; the
/// incomplete last byte stays in the writer (partialByte) for the caller to place.
class BitWriter {
public:
    /// The first `leadBits` bits (0 to 7) of the first byte belong to someone else and are written as 0.
    explicit BitWriter(unsigned leadBits) : pending_(leadBits) {}

    /// Appends the codes of in[0..size) at the writer's position in `out`. Stores go to out[0..limit) only; the
    /// caller guarantees that every byte completed so far lies below the limit.
    void put(const unsigned char* in, std::size_t size, const PackedCodes& codes, unsigned char* out,
             std::size_t limit);

    /// Whole bytes written so far (out[0..completeBytes())).
    std::size_t completeBytes() const { return pos_; }
    /// The byte after them: the bits written into it so far, then 0 bits.
    unsigned char partialByte() const { return static_cast<unsigned char>(acc_ >> 56); }

private:
    template <unsigned perStep>
    void putSteps(const unsigned char*& in, const unsigned char* end, const PackedCodes& codes, unsigned char* out,
                  std::size_t limit);

    std::uint64_t acc_ = 0;     // waiting bits, left-aligned
    std::uint32_t pending_ = 0; // how many; below 8 between calls
    std::size_t pos_ = 0;
};

/// Writers that grow or check their room do so a block of this many input bytes at a time.
inline constexpr std::size_t writeBlockBytes = std::size_t{1} << 16;

/// Room a writer needs past its complete bytes to take `count` more input bytes: the most bytes their codes can
/// complete, and the bytes a step stores beyond them.
inline std::size_t blockRoom(std::size_t count, const PackedCodes& codes) {
    return count * codes.maxLength / 8 + 16;
}

/// Appends the codes of `input` to `output`, which holds exactly startPosition / 8 bytes (startPosition is a
/// multiple of 8). A non-empty input leaves output with startPosition / 8 + B / 8 + 1 bytes, B being the number of
/// code bits; an empty input leaves it as it was.
void writeStream(const std::string& input, const PackedCodes& codes, std::uint64_t startPosition, std::string& output);

} // namespace lumoUtils::compression::algorithm::detail
