// SPDX-License-Identifier: MIT
#include "parallelEncode.hpp"

#include <algorithm>
#include <new>
#include <optional>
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

// Writes in[0..size) with `writer` into out in blocks, as long as each block surely fits below `limit`; returns how
// many input bytes it wrote.
std::size_t writeWhileItFits(BitWriter& writer, const unsigned char* in, std::size_t size, const PackedCodes& codes,
                             unsigned char* out, std::size_t limit) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t count = std::min(size - done, writeBlockBytes);
        if (writer.completeBytes() + blockRoom(count, codes) > limit) break;
        writer.put(in + done, count, codes, out, limit);
        done += count;
    }
    return done;
}

} // namespace

void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    const std::vector<std::uint64_t> offsets = sliceOffsets(slices, slices.count());
    const std::uint64_t totalBits = offsets.back();
    output.resize(start + static_cast<std::size_t>(totalBits / 8) + 1);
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

std::uint64_t estimateBits(const unsigned char* data, std::size_t size, const PairLengths& pairs) {
    constexpr std::size_t samples = 64;
    constexpr std::size_t sampleBytes = 4096;
    if (size <= samples * sampleBytes) return codedBits(data, size, pairs);
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < samples; ++s)
        bits += codedBits(data + (size - sampleBytes) / (samples - 1) * s, sampleBytes, pairs);
    return bits / (samples * sampleBytes) * size + bits % (samples * sampleBytes) * size / (samples * sampleBytes);
}

void writeMeasuredSlices(Slices& slices, const PairLengths& pairs, const PackedCodes& codes, std::string& output,
                         std::optional<std::uint64_t> estimatedBits) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    if (codes.maxLength == 0) { // one leaf: only the closing zero byte
        output.push_back('\0');
        return;
    }
    const std::size_t n = slices.count();
    const std::size_t last = n - 1;

    // Growing the output fills it with zeros, which takes longer than finding the bits of a slice. So the calling
    // thread, which needs no starting, grows it to the estimate (and a little more) while task k finds the bits of
    // slice k - 1: every slice's but the last, which are all the offsets need. The room reserved beyond the
    // estimate lets a short one grow without a copy.
    bool noMemory = false;
    runTasks(static_cast<unsigned>(n), [&](unsigned k) {
        if (k == 0) {
            const std::uint64_t bits =
                estimatedBits ? *estimatedBits : estimateBits(slices.data, slices.bounds.back(), pairs);
            const std::size_t estimated = static_cast<std::size_t>(bits / 8 + bits / 256) + 64;
            try {
                output.reserve(start + estimated + estimated / 8);
                output.resize(start + estimated);
            } catch (const std::bad_alloc&) {
                noMemory = true;
            }
        } else {
            slices.bits[k - 1] = codedBits(slices.begin(k - 1), slices.size(k - 1), pairs);
        }
    });
    if (noMemory) throw std::bad_alloc();
    const std::vector<std::uint64_t> offsets = sliceOffsets(slices, last);
    const std::size_t lastStart = static_cast<std::size_t>(offsets[last] / 8);
    if (output.size() < start + lastStart + 8) output.resize(start + lastStart + 8); // the estimate fell far short

    // The slices before the last are written as in writeSlices. The last one is written on its thread as far as
    // the grown output surely holds it, and the rest of it here afterwards, growing the output as it goes.
    std::vector<unsigned char> lastBytes(last, 0);
    BitWriter lastWriter(static_cast<unsigned>(offsets[last] % 8));
    std::size_t lastDone = 0;
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);
    const std::size_t room = output.size() - start - lastStart;
    runTasks(static_cast<unsigned>(n), [&](unsigned k) {
        if (k == last) {
            lastDone =
                writeWhileItFits(lastWriter, slices.begin(last), slices.size(last), codes, out + lastStart, room);
        } else {
            lastBytes[k] = writeSlice(slices, k, offsets, codes, out);
        }
    });
    while (lastDone < slices.size(last)) {
        output.resize(output.size() + std::max(output.size() / 2, blockRoom(writeBlockBytes, codes)));
        out = reinterpret_cast<unsigned char*>(&output[start]);
        lastDone += writeWhileItFits(lastWriter, slices.begin(last) + lastDone, slices.size(last) - lastDone, codes,
                                     out + lastStart, output.size() - start - lastStart);
    }
    const std::size_t end = lastStart + lastWriter.completeBytes();
    output.resize(start + end + 1);
    out = reinterpret_cast<unsigned char*>(&output[start]);
    out[end] = lastWriter.partialByte();
    for (std::size_t k = 0; k < last; ++k)
        out[offsets[k + 1] / 8] |= lastBytes[k];
}

} // namespace lumoUtils::compression::algorithm::detail
