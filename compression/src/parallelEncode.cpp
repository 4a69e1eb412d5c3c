// SPDX-License-Identifier: MIT
#include "parallelEncode.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// A bound that keeps the per-slice bookkeeping small whatever a caller asks for.
constexpr unsigned maxSlices = 256;

// Runs task(0) .. task(count - 1), task(0) on the calling thread and the others on threads of their own, and
// returns when all have finished. A thread that cannot be started leaves its tasks to the calling thread, so a
// shortage of threads slows the work down but never fails it. Tasks must not throw.
template <typename Task> void runTasks(unsigned count, const Task& task) {
    if (count == 1) return task(0);
    std::vector<std::thread> workers;
    workers.reserve(count);
    unsigned started = 1;
    try {
        for (; started < count; ++started)
            workers.emplace_back(task, started);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    task(0);
    for (unsigned k = started; k < count; ++k)
        task(k);
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

unsigned sliceCount(std::size_t size, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bySize = std::max<std::size_t>(1, size / minSliceBytes);
    return static_cast<unsigned>(std::min<std::size_t>({threads, bySize, maxSlices}));
}

Slices cutSlices(const unsigned char* data, std::size_t size, unsigned slices) {
    Slices result{data, std::vector<std::size_t>(slices + 1), std::vector<std::uint64_t>(slices, 0)};
    for (unsigned k = 0; k <= slices; ++k)
        result.bounds[k] = static_cast<std::size_t>(static_cast<unsigned long long>(size) * k / slices);
    return result;
}

std::vector<ByteCounts> countSlices(const Slices& slices) {
    std::vector<ByteCounts> counts(slices.count());
    runTasks(static_cast<unsigned>(slices.count()),
             [&](unsigned k) { counts[k] = countBytes(slices.begin(k), slices.size(k)); });
    return counts;
}

void setBits(Slices& slices, const std::vector<ByteCounts>& counts, const PackedCodes& codes) {
    for (std::size_t k = 0; k < slices.count(); ++k)
        slices.bits[k] = codedBits(counts[k], codes);
}

namespace {

// The bit offset of each of the first `known` slices, from the bits of the slices before it, and where the last of
// them ends.
std::vector<std::uint64_t> sliceOffsets(const Slices& slices, std::size_t known) {
    std::vector<std::uint64_t> offsets(known + 1, 0);
    for (std::size_t k = 0; k < known; ++k)
        offsets[k + 1] = offsets[k] + slices.bits[k];
    return offsets;
}

// Writes slice k of `slices` into out, which starts at bit 0 of the stream, from bit offsets[k] to offsets[k + 1],
// storing only the bytes the slice completes; returns the byte it ends in, for the caller to merge.
unsigned char writeSlice(const Slices& slices, std::size_t k, const std::vector<std::uint64_t>& offsets,
                         const PackedCodes& codes, unsigned char* out) {
    const std::uint64_t first = offsets[k];
    const std::uint64_t end = offsets[k + 1];
    BitWriter writer(static_cast<unsigned>(first % 8));
    const std::size_t complete = static_cast<std::size_t>(end / 8 - first / 8);
    writer.put(slices.begin(k), slices.size(k), codes, out + first / 8, complete);
    return writer.partialByte();
}

} // namespace

void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    const std::vector<std::uint64_t> offsets = sliceOffsets(slices, slices.count());
    const std::uint64_t totalBits = offsets.back();
    const std::size_t size = start + static_cast<std::size_t>(totalBits / 8) + 1;
    if (output.capacity() < size) {
        // Growing in place may double the capacity; a string made for the size gets just that.
        std::string grown;
        grown.reserve(size);
        grown.append(output);
        output.swap(grown);
    }
    output.resize(size);
    if (codes.maxLength == 0) return; // one leaf: no code bits, only the closing zero byte
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);

    // A slice stores only the bytes it completes. The byte it ends in is shared with the next slice (which writes
    // its own first bits there as zeros), so the writers never store to the same byte; that last byte is kept
    // apart and merged in once every writer has finished.
    std::vector<unsigned char> lastBytes(slices.count(), 0);
    runTasks(static_cast<unsigned>(slices.count()),
             [&](unsigned k) { lastBytes[k] = writeSlice(slices, k, offsets, codes, out); });
    for (std::size_t k = 0; k < slices.count(); ++k)
        out[offsets[k + 1] / 8] |= lastBytes[k];
}

void measureSlices(Slices& slices, const PairLengths& pairs) {
    runTasks(static_cast<unsigned>(slices.count()),
             [&](unsigned k) { slices.bits[k] = codedBits(slices.begin(k), slices.size(k), pairs); });
}

} // namespace lumoUtils::compression::algorithm::detail
