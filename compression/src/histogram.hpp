// SPDX-License-Identifier: MIT
// Byte counting for the encoders: how often each of the 256 byte values occurs, and the generic codec's scaled
// frequency table made from those counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// Occurrences of each byte value; 32 bits suffice because the formats hold at most 0xFFFFFFFF input bytes.
using ByteCounts = std::array<std::uint32_t, 256>;

/// Counts the byte values of data[0..size).
ByteCounts countBytes(const unsigned char* data, std::size_t size);

/// Adds `more` into `total`, value by value.
void addCounts(ByteCounts& total, const ByteCounts& more);

/// The generic codec's frequency table: the most frequent value gets 255, every other value count / largest * 255
/// (divided first, then multiplied, each in double precision, then truncated), raised to 1 when it occurs at all.
/// All zero when nothing was counted.
std::vector<std::uint8_t> scaleCounts(const ByteCounts& counts);

} // namespace lumoUtils::compression::algorithm::detail
