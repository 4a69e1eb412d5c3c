// SPDX-License-Identifier: MIT
// The codecs a lumo file or transfer can use, over the compression library's public operations.
#pragma once

#include <lumoUtils/common.hpp>

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// How bytes are stored: as they are, or by one of the library's Huffman codecs.
enum class Codec { NONE, GENERIC, FIXED };

/// Reads "none", "generic" or "fixed"; false for any other text.
bool codecFromName(const std::string& name, Codec& codec);
/// "none", "generic" or "fixed".
std::string codecName(Codec codec);

/// Encodes `input` into `output` (replaced); NONE copies. The result of the library's compress.
LumoError encode(Codec codec, const std::string& input, std::string& output);
/// Decodes `input` into `output` (replaced); NONE copies. The result of the library's decompress.
LumoError decode(Codec codec, const std::string& input, std::string& output);

/// The most bytes any codec's output for `inputSize` input bytes can take (`inputSize` itself for NONE).
std::uint64_t maxEncodedSize(std::uint64_t inputSize);

/// The number of bytes that `encoded` says it decodes to, read from the codec's length field without decoding
/// (the size itself for NONE). False when `encoded` is too short to hold the field.
bool decodedLength(Codec codec, const std::string& encoded, std::uint64_t& length);

/// Whether `encoded` can plausibly decode to its stored length: every code of a tree with two or more symbols
/// takes at least one bit, so the stream must hold at least length / 8 bytes. Catches truncated data before any
/// memory is taken for the result.
bool lengthFitsStream(Codec codec, const std::string& encoded, std::uint64_t length);

} // namespace lumoUtils::tool
