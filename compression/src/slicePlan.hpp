// SPDX-License-Identifier: MIT
// How a stream is cut for decoding on several threads: how many threads, where each slice of the stream starts
// and ends, how large the buffer is that one slice decodes into, and how many such buffers the threads share.
// Pure arithmetic on sizes, so that every bound can be checked without decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumoUtils::compression::algorithm::detail {

/// The most threads one decoding starts, whatever it is asked for.
inline constexpr unsigned maxThreads = 64;
/// Stream bytes each extra thread must have at least; below that, starting a thread costs more than it saves.
inline constexpr std::size_t defaultBytesPerThread = std::size_t{256} << 10;
/// The most stream bytes one slice holds: their output stays in a thread's cache until it is copied.
inline constexpr std::size_t defaultSliceBytes = std::size_t{128} << 10;
/// The size a slice buffer is aimed at; slices of streams whose shortest code is short hold fewer stream bytes,
/// so that even their worst case fits.
inline constexpr std::size_t targetBufferBytes = std::size_t{256} << 10;
/// The bytes all slice buffers of one decoding may take together, unless two per thread need more.
inline constexpr std::size_t poolBudgetBytes = std::size_t{64} << 20;

/// What a plan is made from.
struct PlanInput {
    std::uint64_t fastEnd = 0;    ///< stream bits the slices cover (the rest goes to the exact tail)
    std::uint32_t count = 0;      ///< bytes the whole stream decodes to
    unsigned threads = 1;         ///< threads asked for, already resolved (at least 1)
    std::uint32_t minLength = 1;  ///< the shortest code's length in bits
    std::uint32_t divisor = 1;    ///< every code length is a multiple of it, so every code boundary is too
    std::size_t laneBytes = 8192; ///< stream bytes per lane of a slice's speculative decoding
    std::size_t bytesPerThread = defaultBytesPerThread;
    std::size_t poolBudget = poolBudgetBytes; ///< the bytes all slice buffers may take, unless two per thread need more
};

/// The cut of one stream. Slices are [start(i), end(i)) for i below sliceCount; each starts at a multiple of the
/// code lengths' divisor, so a stream of codes of one length starts every slice on a code boundary.
struct SlicePlan {
    unsigned workers = 1;         ///< threads to run, the calling thread included; below 2: decode on one thread
    std::uint64_t sliceBits = 0;  ///< stream bits per slice; the last one may be shorter
    std::uint64_t sliceCount = 0; ///< slices in all
    std::uint64_t fastEnd = 0;    ///< the end of the last slice
    std::size_t bufferBytes = 0;  ///< one slice buffer: the most any slice's speculative decoding writes
    std::size_t buffers = 0;      ///< slice buffers the threads share, at least two per thread

    std::uint64_t start(std::uint64_t i) const { return i * sliceBits; }
    std::uint64_t end(std::uint64_t i) const { return i + 1 >= sliceCount ? fastEnd : (i + 1) * sliceBits; }
    /// All slice buffers together: at most the budget, or two buffers per thread when that is more.
    std::size_t poolBytes() const { return buffers * bufferBytes; }
};

/// Cuts the stream: at most one thread per bytesPerThread stream bytes and maxThreads, at least four slices per
/// thread, slices of at most defaultSliceBytes whose worst-case output fits targetBufferBytes, and as many buffers
/// as the pool budget holds (no more than there are slices), at least two per thread.
SlicePlan planSlices(const PlanInput& input);

} // namespace lumoUtils::compression::algorithm::detail
