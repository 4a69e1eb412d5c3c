// SPDX-License-Identifier: MIT
// Choosing a decoder for a stream: the exact tree decoder, the multi-symbol table, speculative segments on one
// thread, or segments on several threads. Every path gives the same bytes, result and partial output.
#pragma once

#include "segmentDecoder.hpp"
#include "tableDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoUtils::compression::algorithm::detail {

/// The decoder paths. EXACT is TreeDecoder (two codes per lookup at most, then a bit-by-bit walk), the reference the
/// others must match; TABLE the multi-symbol table on one lane; SEGMENTS four speculative lanes on the calling
/// thread; THREADS slices of the stream on several threads, each decoded as SEGMENTS.
enum class DecodePath { EXACT, TABLE, SEGMENTS, THREADS };

/// The most threads one decoding starts, whatever it is asked for.
inline constexpr unsigned maxThreads = 64;
/// Stream bytes each extra thread must have at least; below that, starting a thread costs more than it saves.
inline constexpr std::size_t defaultBytesPerThread = std::size_t{256} << 10;
/// Generic streams shorter than this are decoded by the exact decoder alone: building the fast tables for their
/// tree would take longer than the lanes save.
inline constexpr std::size_t tableMinimum = std::size_t{32} << 10;
/// The most stream bytes one thread decodes at a time: their output stays in its cache until it is copied.
inline constexpr std::size_t defaultSliceBytes = std::size_t{128} << 10;
/// Streams shorter than this take the single-lane table, which needs no lane buffers.
inline constexpr std::size_t segmentedMinimum = std::size_t{16} << 10;

struct DecodeOptions {
    DecodePath path = DecodePath::SEGMENTS;
    unsigned threads = 1;                                     ///< THREADS: how many; 0 = one per hardware thread
    std::size_t laneBytes = SegmentDecoder::defaultLaneBytes; ///< SEGMENTS and THREADS: bytes per lane and round
    std::size_t bytesPerThread = defaultBytesPerThread;       ///< THREADS: fewer bytes per thread use fewer threads
};

/// Decodes `count` bytes of the stream into output[0..count-1] along exactly the path the options name, with no
/// size thresholds but the options' own, so tests and the fuzz target can set every path against EXACT on any
/// input (small laneBytes and bytesPerThread make short streams take many joins). Results and partial output as
/// for TreeDecoder::decode; output may be null when count is 0.
LumoError decodeWithPath(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, char* output, const DecodeOptions& options);

/// What both codecs' decompress use after reading the header: replaces output by the count decoded bytes,
/// allocated as allocateOutput does (OUT_OF_MEMORY, output unchanged, when they cannot be had). The path follows
/// from the stream size and the thread count (0 = one per hardware thread); on several threads the output is
/// allocated while the other threads already decode.
LumoError decompressStream(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                           std::uint32_t count, std::string& output, unsigned threads);

} // namespace lumoUtils::compression::algorithm::detail
