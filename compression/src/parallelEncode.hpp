// SPDX-License-Identifier: MIT
// Encoding on several threads: the input is cut into slices that are counted and written by a few threads at the
// same time, each slice's bit stream placed at the bit offset where the slices before it end.
#pragma once

#include "encoder.hpp"
#include "histogram.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// Below this many bytes per slice another thread costs more than it saves.
inline constexpr std::size_t minSliceBytes = std::size_t{256} << 10;

/// The number of threads to code `size` bytes on for a request of `threads` threads (0: one per hardware thread):
/// at most the request, none with fewer than minSliceBytes, and always at least one.
unsigned sliceCount(std::size_t size, unsigned threads);

/// The slices to cut `size` bytes into for `threads` threads: four per thread while each keeps 64 KiB or more, so
/// that the threads can start on the first slices while the output is still being grown for the later ones.
unsigned piecesFor(std::size_t size, unsigned threads);

/// An input cut into slices of nearly equal size, with the number of code bits of each once they are known.
struct Slices {
    const unsigned char* data;
    std::vector<std::size_t> bounds; // slice k is data[bounds[k]..bounds[k + 1])
    std::vector<std::uint64_t> bits; // code bits of each slice
    unsigned threads;                // the threads that count and write them, the calling one included

    std::size_t count() const { return bounds.size() - 1; }
    std::size_t size(std::size_t k) const { return bounds[k + 1] - bounds[k]; }
    const unsigned char* begin(std::size_t k) const { return data + bounds[k]; }
};

/// Cuts data[0..size) into `slices` slices (bits still unknown), for `threads` threads (0: one per slice).
Slices cutSlices(const unsigned char* data, std::size_t size, unsigned slices, unsigned threads = 0);

/// Counts the bytes of each slice on the slices' threads, and returns the counts.
std::vector<ByteCounts> countSlices(const Slices& slices);

/// Fills in the code bits of each slice from its counts.
void setBits(Slices& slices, const std::vector<ByteCounts>& counts, const PackedCodes& codes);

/// Appends the bit stream of all slices to `output` (exactly the bytes writeStream would append) on the slices'
/// threads. `codes` must be the code table the slices' bits were found with. The output is grown to its final
/// size by the calling thread, a part at a time, while the other threads write each slice once the output holds
/// it; its capacity ends at that size when it had to be enlarged.
void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output);

/// For a code known before the input is seen, which needs no counts: finds the code bits of every slice from its
/// bytes (`pairs` made from the code), on the slices' threads, so that writeSlices can then size the output exactly.
void measureSlices(Slices& slices, const PairLengths& pairs);

} // namespace lumoUtils::compression::algorithm::detail
