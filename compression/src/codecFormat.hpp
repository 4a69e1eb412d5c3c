// SPDX-License-Identifier: MIT
// Pieces of the compressed formats that both codecs share: the 32-bit length field, its limit, and the output
// buffer a decompression fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <lumoUtils/common.hpp>

#include "platform.hpp"

namespace lumoUtils::compression::algorithm::detail {

// A template, so that the comparison vanishes on hosts whose sizes cannot exceed the field.
template <typename Size> constexpr bool exceedsLengthField(Size size) {
    if constexpr (sizeof(Size) > 4) {
        return size > Size{0xFFFFFFFFu};
    } else {
        return false;
    }
}

inline void appendLength(std::string& output, std::uint32_t length) {
    output.push_back(static_cast<char>(length >> 24));
    output.push_back(static_cast<char>(length >> 16));
    output.push_back(static_cast<char>(length >> 8));
    output.push_back(static_cast<char>(length));
}

// The caller has checked that four bytes lie at offset.
inline std::uint32_t readLength(const std::string& input, std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(input.data()) + offset;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Outputs from this size on are worth backing with large pages before they are first written.
inline constexpr std::size_t largeOutput = std::size_t{4} << 20;

// Grows the capacity of `text` to at least `capacity` bytes, to be written from its end on, when it has less,
// asking for large pages for a large one; std::bad_alloc or std::length_error when they cannot be had.
inline void reserveForWriting(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity()) return;
    text.reserve(capacity);
    if (capacity >= largeOutput) platform::adviseLargePages(&text[0], capacity);
}

// Replaces output by count zero bytes, the buffer a decoder fills in place, in the output's own memory when its
// capacity suffices. When the memory cannot be had the output stays as it was, so the caller sees OUT_OF_MEMORY
// and its old contents.
inline LumoError allocateOutput(std::uint32_t count, std::string& output) {
    if (count <= output.capacity()) {
        output.assign(count, '\0');
        return SUCCESS;
    }
    std::string decoded;
    try {
        reserveForWriting(decoded, count);
        decoded.assign(count, '\0');
    } catch (const std::bad_alloc&) {
        return OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return OUT_OF_MEMORY;
    }
    output.swap(decoded);
    return SUCCESS;
}

} // namespace lumoUtils::compression::algorithm::detail
