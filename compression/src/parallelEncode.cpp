// SPDX-License-Identifier: MIT
#include "parallelEncode.hpp"

#include "codecFormat.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// A bound that keeps the per-slice bookkeeping small whatever a caller asks for.
constexpr unsigned maxSlices = 256;
constexpr unsigned piecesPerThread = 4;
constexpr std::size_t minPieceBytes = std::size_t{64} << 10;
// The output grows by this much at a time while the slices before it are written.
constexpr std::size_t growthStep = std::size_t{1} << 20;

// Runs first() and then task(0) .. task(count - 1) on `threads` threads, the calling thread included (it runs first
// before it takes tasks), handing the tasks out in order, and returns when all have finished. A thread that cannot
// be started leaves its share to the others, so a shortage of threads slows the work down but never fails it.
// Neither function may throw.
template <typename First, typename Task>
void runTasks(unsigned threads, std::size_t count, const First& first, const Task& task) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1))
            task(k);
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads);
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(worker);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    first();
    worker();
    for (std::thread& thread : workers)
        thread.join();
}

template <typename Task> void runTasks(unsigned threads, std::size_t count, const Task& task) {
    runTasks(
        threads, count, [] {}, task);
}

} // namespace

unsigned sliceCount(std::size_t size, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bySize = std::max<std::size_t>(1, size / minSliceBytes);
    return static_cast<unsigned>(std::min<std::size_t>({threads, bySize, maxSlices / piecesPerThread}));
}

unsigned piecesFor(std::size_t size, unsigned threads) {
    const std::size_t bySize = std::max<std::size_t>(threads, size / minPieceBytes);
    return static_cast<unsigned>(std::min<std::size_t>(std::size_t{threads} * piecesPerThread, bySize));
}

Slices cutSlices(const unsigned char* data, std::size_t size, unsigned slices, unsigned threads) {
    Slices result{data, std::vector<std::size_t>(slices + 1), std::vector<std::uint64_t>(slices, 0),
                  threads == 0 ? slices : std::min(threads, slices)};
    for (unsigned k = 0; k <= slices; ++k)
        result.bounds[k] = static_cast<std::size_t>(static_cast<unsigned long long>(size) * k / slices);
    return result;
}

std::vector<ByteCounts> countSlices(const Slices& slices) {
    std::vector<ByteCounts> counts(slices.count());
    runTasks(slices.threads, slices.count(),
             [&](std::size_t k) { counts[k] = countBytes(slices.begin(k), slices.size(k)); });
    return counts;
}

void setBits(Slices& slices, const std::vector<ByteCounts>& counts, const PackedCodes& codes) {
    for (std::size_t k = 0; k < slices.count(); ++k)
        slices.bits[k] = codedBits(counts[k], codes);
}

void measureSlices(Slices& slices, const PairLengths& pairs) {
    runTasks(slices.threads, slices.count(),
             [&](std::size_t k) { slices.bits[k] = codedBits(slices.begin(k), slices.size(k), pairs); });
}

namespace {

// The bit offset of each slice, from the bits of the slices before it, and where the last one ends.
std::vector<std::uint64_t> sliceOffsets(const Slices& slices) {
    std::vector<std::uint64_t> offsets(slices.count() + 1, 0);
    for (std::size_t k = 0; k < slices.count(); ++k)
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

// How far the output has been grown, for the writers waiting on it.
class Growth {
public:
    explicit Growth(std::size_t size) : size_(size) {}
    void grownTo(std::size_t size) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            size_ = size;
        }
        grown_.notify_all();
    }
    void waitFor(std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        grown_.wait(lock, [&] { return size_ >= size; });
    }

private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::size_t size_;
};

} // namespace

void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    const std::vector<std::uint64_t> offsets = sliceOffsets(slices);
    const std::size_t size = start + static_cast<std::size_t>(offsets.back() / 8) + 1;
    if (output.capacity() < size) {
        // Growing in place may double the capacity; a string made for the size gets just that.
        std::string grown;
        reserveForWriting(grown, size);
        grown.append(output);
        output.swap(grown);
    }
    if (codes.maxLength == 0) { // one leaf: no code bits, only the closing zero byte
        output.resize(size);
        return;
    }
    // The capacity holds the final size, so the bytes stay where they are while the string grows. Each writer
    // stores only below its slice's end, in bytes the string already holds, while the calling thread makes the
    // string longer past them.
    auto* out = reinterpret_cast<unsigned char*>(&output[0]) + start;

    // A slice stores only the bytes it completes. The byte it ends in is shared with the next slice (which writes
    // its own first bits there as zeros), so the writers never store to the same byte; that last byte is kept
    // apart and merged in once every writer has finished.
    std::vector<unsigned char> lastBytes(slices.count(), 0);
    Growth growth(output.size());
    runTasks(
        slices.threads, slices.count(),
        [&] {
            while (output.size() < size) {
                output.resize(std::min(size, output.size() + growthStep));
                growth.grownTo(output.size());
            }
        },
        [&](std::size_t k) {
            growth.waitFor(start + static_cast<std::size_t>(offsets[k + 1] / 8));
            lastBytes[k] = writeSlice(slices, k, offsets, codes, out);
        });
    for (std::size_t k = 0; k < slices.count(); ++k)
        out[offsets[k + 1] / 8] |= lastBytes[k];
}

} // namespace lumoUtils::compression::algorithm::detail
