// SPDX-License-Identifier: MIT
// Encoding on several threads: the input is cut into slices that are counted and written at the same time, each
// slice's bit stream placed at the bit offset where the slices before it end.
#pragma once

#include "encoder.hpp"
#include "histogram.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// Below this many bytes per slice another thread costs more than it saves.
inline constexpr std::size_t minSliceBytes = std::size_t{256} << 10;

/// The number of slices to cut `size` bytes into for a request of `threads` threads (0: one per hardware thread):
/// at most one per thread, none smaller than minSliceBytes, and always at least one.
unsigned sliceCount(std::size_t size, unsigned threads);

/// An input cut into slices of nearly equal size, with the byte counts of each.
struct Slices {
    const unsigned char* data;
    std::vector<std::size_t> bounds; // slice k is data[bounds[k]..bounds[k + 1])
    std::vector<ByteCounts> counts;

    std::size_t count() const { return counts.size(); }
    ByteCounts total() const;
};

/// Cuts data[0..size) into `slices` slices and counts each, one thread per slice.
Slices countSlices(const unsigned char* data, std::size_t size, unsigned slices);

/// Appends the bit stream of all slices to `output` (exactly the bytes writeStream would append), one thread per
/// slice. `codes` must be the code table the stream is written with.
void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output);

} // namespace lumoUtils::compression::algorithm::detail
