// SPDX-License-Identifier: MIT
// Choosing a decoder for a stream: the exact decoder, the multi-symbol table, speculative segments on one thread,
// or slices on several threads. Every path gives the same bytes, result and partial output.
#pragma once

#include "segmentDecoder.hpp"
#include "slicePlan.hpp"
#include "tableDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoUtils::compression::algorithm::detail {

/// The decoder paths. EXACT is the exact decoder (the plain bit walk), the reference the others must match; TABLE
/// the multi-symbol table on one lane; SEGMENTS four speculative lanes on the calling thread; THREADS slices of the
/// stream on several threads, each decoded as SEGMENTS.
enum class DecodePath { EXACT, TABLE, SEGMENTS, THREADS };

/// Generic streams shorter than this are decoded by the exact decoder alone: building the fast tables for their
/// tree (some 30 microseconds) would take longer than they save.
inline constexpr std::size_t tableMinimum = std::size_t{8} << 10;
/// Streams shorter than this take the single-lane table, which needs no lane buffers.
inline constexpr std::size_t segmentedMinimum = std::size_t{16} << 10;

struct DecodeOptions {
    DecodePath path = DecodePath::SEGMENTS;
    unsigned threads = 1;                                     ///< THREADS: how many; 0 = one per hardware thread
    std::size_t laneBytes = SegmentDecoder::defaultLaneBytes; ///< SEGMENTS and THREADS: bytes per lane and round
    std::size_t bytesPerThread = defaultBytesPerThread;       ///< THREADS: fewer bytes per thread use fewer threads
    std::size_t poolBudget = poolBudgetBytes;                 ///< THREADS: the bytes all slice buffers may take
};

/// Decodes `count` bytes of the stream into output[0..count-1] along exactly the path the options name, with no
/// size thresholds but the options' own, so tests and the fuzz target can set every path against EXACT on any
/// input (small laneBytes and bytesPerThread make short streams take many joins). Results and partial output as
/// for ExactDecoder::decode; output may be null when count is 0.
LumoError decodeWithPath(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, char* output, const DecodeOptions& options);

/// What both codecs' decompress use after reading the header: makes output the count decoded bytes (reusing its
/// memory when its capacity suffices, else allocating as allocateOutput does: OUT_OF_MEMORY, output unchanged,
/// when the memory cannot be had). The path follows from the stream size and the thread count (0 = one per
/// hardware thread); on several threads a new output is allocated while the other threads already decode.
LumoError decompressStream(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                           std::uint32_t count, std::string& output, unsigned threads);

} // namespace lumoUtils::compression::algorithm::detail
