// SPDX-License-Identifier: MIT
#include "codec.hpp"

#include <lumoUtils/compression.hpp>

#include <algorithm>

namespace lumoUtils::tool {
namespace {

using compression::algorithm::HuffmanFixed;
using compression::algorithm::HuffmanGeneric;

// The library's formats: the generic codec stores 256 frequencies before the 4-byte length, the fixed one only the
// length.
constexpr std::size_t genericTableSize = 256;
constexpr std::size_t lengthFieldSize = 4;

// The encoded stream therefore starts at byte 260 for GENERIC and at byte 4 for FIXED.
std::size_t lengthOffset(Codec codec) {
    return codec == Codec::GENERIC ? genericTableSize : 0;
}

} // namespace

std::uint64_t maxEncodedSize(std::uint64_t inputSize) {
    // inputSize stands for NONE, so the result is enough whichever codec is chosen.
    return std::max(
        {inputSize, HuffmanGeneric::maxCompressedSize(inputSize), HuffmanFixed::maxCompressedSize(inputSize)});
}

bool codecFromName(const std::string& name, Codec& codec) {
    if (name == "none") {
        codec = Codec::NONE;
    } else if (name == "generic") {
        codec = Codec::GENERIC;
    } else if (name == "fixed") {
        codec = Codec::FIXED;
    } else {
        // `codec` keeps its earlier value when the name is unknown.
        return false;
    }
    return true;
}

std::string codecName(Codec codec) {
    switch (codec) {
    case Codec::NONE: return "none";
    case Codec::GENERIC: return "generic";
    case Codec::FIXED: return "fixed";
    }
    return "none";
}

LumoError encode(Codec codec, const std::string& input, std::string& output) {
    switch (codec) {
    case Codec::GENERIC: return HuffmanGeneric::compress(input, output);
    case Codec::FIXED: return HuffmanFixed::compress(input, output);
    // NONE leaves the switch and shares the plain copy below.
    case Codec::NONE: break;
    }
    output = input;
    return SUCCESS;
}

LumoError decode(Codec codec, const std::string& input, std::string& output) {
    switch (codec) {
    case Codec::GENERIC: return HuffmanGeneric::decompress(input, output);
    case Codec::FIXED: return HuffmanFixed::decompress(input, output);
    case Codec::NONE: break;
    }
    output = input;
    return SUCCESS;
}

bool decodedLength(Codec codec, const std::string& encoded, std::uint64_t& length) {
    if (codec == Codec::NONE) {
        length = encoded.size();
        return true;
    }
    const std::size_t offset = lengthOffset(codec);
    // Returns before `length` is touched, and keeps the loop below inside the string.
    if (encoded.size() < offset + lengthFieldSize) return false;
    length = 0;
    // The field is read with its highest byte first: 00 00 01 02 gives 1 × 256 + 2 = 258.
    for (std::size_t index = 0; index < lengthFieldSize; ++index)
        length = length << 8 | static_cast<unsigned char>(encoded[offset + index]);
    return true;
}

// Checks a length, such as one from decodedLength(), against the bytes present, without decoding.
// True means only that the length is possible, not that decoding will succeed.
bool lengthFitsStream(Codec codec, const std::string& encoded, std::uint64_t length) {
    if (codec == Codec::NONE) return length == encoded.size();
    const std::size_t streamStart = lengthOffset(codec) + lengthFieldSize;
    // Also keeps the subtraction for streamBytes from wrapping below zero.
    if (encoded.size() < streamStart) return false;
    if (codec == Codec::GENERIC) {
        // Counts the table entries that are not zero, which is the number of distinct symbols in
        // the tree.
        int symbols = 0;
        for (std::size_t index = 0; index < genericTableSize; ++index)
            symbols += encoded[index] != 0 ? 1 : 0;
        // Without any symbol nothing can be decoded, so only an empty result fits.
        if (symbols == 0) return length == 0;
        // A tree of one symbol codes it with no bits at all: any length fits.
        if (symbols == 1) return true;
    }
    const std::uint64_t streamBytes = encoded.size() - streamStart;
    // At one bit or more per symbol, 3 stream bytes hold at most 24 symbols: a length of 24 passes
    // and 25 does not.
    return length <= streamBytes * 8;
}

} // namespace lumoUtils::tool
