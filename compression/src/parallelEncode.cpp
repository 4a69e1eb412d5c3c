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

void sumBits(Slices& slices, const PairLengths& pairs) {
    runTasks(static_cast<unsigned>(slices.count()),
             [&](unsigned k) { slices.bits[k] = codedBits(slices.begin(k), slices.size(k), pairs); });
}

void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    // Each slice's bit offset follows from the bits of the slices before it.
    std::vector<std::uint64_t> offsets(slices.count() + 1, 0);
    for (std::size_t k = 0; k < slices.count(); ++k)
        offsets[k + 1] = offsets[k] + slices.bits[k];
    const std::uint64_t totalBits = offsets.back();
    output.resize(start + static_cast<std::size_t>(totalBits / 8) + 1);
    if (codes.maxLength == 0) return; // one leaf: no code bits, only the closing zero byte
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);

    // A slice stores only the bytes it completes. The byte it ends in is shared with the next slice (which writes
    // its own first bits there as zeros), so the writers never store to the same byte; that last byte is kept
    // apart and merged in once every writer has finished.
    std::vector<unsigned char> lastBytes(slices.count(), 0);
    runTasks(static_cast<unsigned>(slices.count()), [&](unsigned k) {
        const std::uint64_t first = offsets[k];
        const std::uint64_t end = offsets[k + 1];
        BitWriter writer(static_cast<unsigned>(first % 8));
        unsigned char* sliceOut = out + first / 8;
        const std::size_t complete = static_cast<std::size_t>(end / 8 - first / 8);
        writer.put(slices.data + slices.bounds[k], slices.bounds[k + 1] - slices.bounds[k], codes, sliceOut, complete);
        lastBytes[k] = writer.partialByte();
    });
    for (std::size_t k = 0; k < slices.count(); ++k)
        out[offsets[k + 1] / 8] |= lastBytes[k];
}

} // namespace lumoUtils::compression::algorithm::detail
