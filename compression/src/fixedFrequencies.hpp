// SPDX-License-Identifier: MIT
// The frequency table the fixed tree is built from. It is part of the fixed format: streams can only be read
// with the tree made from exactly these weights.
#pragma once

#include <array>
#include <cstdint>

namespace lumoUtils::compression::algorithm::detail {

// Weights for English text: the space, most lower-case letters, the line feed and a few punctuation marks far
// above everything else; every other byte value 1, so any byte string stays encodable. The weights sum to 1706.
inline constexpr std::array<std::uint8_t, 256> fixedFrequencies = {
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  7, 1, 1,  1,  1,  1,  // 0x00
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0x10
    255, 1,  1,  1,  1,   1,   1,  3,  4,  4,  1, 1, 10, 2,  10, 1,  // 0x20
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0x30
    1,   2,  1,  1,  1,   1,   1,  1,  2,  1,  1, 1, 1,  1,  1,  1,  // 0x40
    1,   1,  1,  1,  3,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0x50
    1,   74, 24, 30, 40,  179, 24, 23, 67, 95, 1, 3, 50, 33, 94, 88, // 0x60
    20,  8,  66, 69, 111, 33,  7,  21, 2,  21, 2, 1, 1,  1,  1,  1,  // 0x70
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0x80
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0x90
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xA0
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xB0
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xC0
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xD0
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xE0
    1,   1,  1,  1,  1,   1,   1,  1,  1,  1,  1, 1, 1,  1,  1,  1,  // 0xF0
};

} // namespace lumoUtils::compression::algorithm::detail
