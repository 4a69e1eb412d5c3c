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

/// An input cut into slices of nearly equal size, with the number of code bits of each once they are known.
struct Slices {
    const unsigned char* data;
    std::vector<std::size_t> bounds; // slice k is data[bounds[k]..bounds[k + 1])
    std::vector<std::uint64_t> bits; // code bits of each slice

    std::size_t count() const { return bounds.size() - 1; }
    std::size_t size(std::size_t k) const { return bounds[k + 1] - bounds[k]; }
    const unsigned char* begin(std::size_t k) const { return data + bounds[k]; }
};

/// Cuts data[0..size) into `slices` slices (bits still unknown).
Slices cutSlices(const unsigned char* data, std::size_t size, unsigned slices);

/// Counts the bytes of each slice, one thread per slice, and returns the counts.
std::vector<ByteCounts> countSlices(const Slices& slices);

/// Fills in the code bits of each slice from its counts.
void setBits(Slices& slices, const std::vector<ByteCounts>& counts, const PackedCodes& codes);

/// Appends the bit stream of all slices to `output` (exactly the bytes writeStream would append), one thread per
/// slice. `codes` must be the code table the slices' bits were found with. The output is grown once, to its final
/// size, and its capacity ends at that size when it had to be enlarged.
void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output);

/// For a code known before the input is seen, which needs no counts: finds the code bits of every slice from its
/// bytes (`pairs` made from the code), one thread per slice, so that writeSlices can then size the output exactly.
void measureSlices(Slices& slices, const PairLengths& pairs);

} // namespace lumoUtils::compression::algorithm::detail
