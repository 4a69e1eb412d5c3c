// SPDX-License-Identifier: MIT
#include "parallelEncode.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// A bound that keeps the per-slice bookkeeping small whatever a caller asks for.
constexpr unsigned maxSlices = 256;

// Byte-wise, so that compilers make one load or store and one byte swap on any host byte order.
inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
        v = (v << 8) | p[k];
    return v;
}

inline void store64(unsigned char* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
}

// Copies a stream of `bits` bits (src holds bits / 8 + 1 bytes, zero after the last bit) to start `lead` bits into
// dst[0], whose first `lead` bits are written as 0. Stores the complete bytes, dst[0..(lead + bits) / 8), only, and
// returns the incomplete byte after them.
unsigned char copyBits(const unsigned char* src, std::uint64_t bits, unsigned char* dst, unsigned lead) {
    const auto complete = static_cast<std::size_t>((lead + bits) / 8);
    const auto sourceBytes = static_cast<std::size_t>(bits / 8 + 1);
    if (lead == 0) {
        std::memcpy(dst, src, complete);
        return complete < sourceBytes ? src[complete] : 0;
    }
    // dst[j] takes the last `lead` bits of src[j - 1] and the first 8 - lead bits of src[j].
    auto shifted = [&](std::size_t j) {
        const unsigned high = j == 0 ? 0u : static_cast<unsigned>(src[j - 1]) << (8 - lead);
        const unsigned low = j < sourceBytes ? src[j] >> lead : 0u;
        return static_cast<unsigned char>(high | low);
    };
    std::size_t j = 0;
    if (complete > 0) dst[j++] = shifted(0);
    for (; j + 8 <= complete; j += 8)
        store64(dst + j, (load64(src + j) >> lead) | (std::uint64_t{src[j - 1]} << (64 - lead)));
    for (; j < complete; ++j)
        dst[j] = shifted(j);
    return shifted(complete);
}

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

// Each slice's first bit: the bits of the slices before it.
std::vector<std::uint64_t> bitOffsets(const Slices& slices) {
    std::vector<std::uint64_t> offsets(slices.count() + 1, 0);
    for (std::size_t k = 0; k < slices.count(); ++k)
        offsets[k + 1] = offsets[k] + slices.bits[k];
    return offsets;
}

// A slice stores only the bytes it completes. The byte it ends in is shared with the next slice (which writes its
// own first bits there as zeros), so no two threads store to the same byte; that last byte of each slice is kept
// apart and merged in here, once every thread has finished.
void mergeLastBytes(const std::vector<std::uint64_t>& offsets, const std::vector<unsigned char>& lastBytes,
                    unsigned char* out) {
    for (std::size_t k = 0; k < lastBytes.size(); ++k)
        out[offsets[k + 1] / 8] |= lastBytes[k];
}

} // namespace

void writeSlices(const Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return; // no input, no stream
    const std::size_t start = output.size();
    const std::vector<std::uint64_t> offsets = bitOffsets(slices);
    output.resize(start + static_cast<std::size_t>(offsets.back() / 8) + 1);
    if (codes.maxLength == 0) return; // one leaf: no code bits, only the closing zero byte
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);
    std::vector<unsigned char> lastBytes(slices.count(), 0);
    runTasks(static_cast<unsigned>(slices.count()), [&](unsigned k) {
        BitWriter writer(static_cast<unsigned>(offsets[k] % 8));
        const auto complete = static_cast<std::size_t>(offsets[k + 1] / 8 - offsets[k] / 8);
        writer.put(slices.begin(k), slices.size(k), codes, out + offsets[k] / 8, complete);
        lastBytes[k] = writer.partialByte();
    });
    mergeLastBytes(offsets, lastBytes, out);
}

void writeUnmeasuredSlices(Slices& slices, const PackedCodes& codes, std::string& output) {
    if (slices.bounds.back() == 0) return;
    const std::size_t start = output.size();
    if (codes.maxLength == 0) {
        output.push_back('\0');
        return;
    }
    // Buffers sized for the longest codes, left uninitialised: only the pages a slice's codes reach are touched.
    const auto count = static_cast<unsigned>(slices.count());
    std::vector<std::unique_ptr<unsigned char[]>> buffers(count);
    std::vector<std::size_t> capacities(count);
    for (unsigned k = 0; k < count; ++k) {
        capacities[k] = slices.size(k) / 8 * codes.maxLength + codes.maxLength + 1;
        buffers[k].reset(new unsigned char[capacities[k]]);
    }
    runTasks(count, [&](unsigned k) {
        BitWriter writer(0);
        writer.put(slices.begin(k), slices.size(k), codes, buffers[k].get(), capacities[k]);
        buffers[k][writer.completeBytes()] = writer.partialByte();
        slices.bits[k] = writer.bitCount();
    });
    const std::vector<std::uint64_t> offsets = bitOffsets(slices);
    output.resize(start + static_cast<std::size_t>(offsets.back() / 8) + 1);
    auto* out = reinterpret_cast<unsigned char*>(&output[start]);
    std::vector<unsigned char> lastBytes(count, 0);
    runTasks(count, [&](unsigned k) {
        lastBytes[k] =
            copyBits(buffers[k].get(), slices.bits[k], out + offsets[k] / 8, static_cast<unsigned>(offsets[k] % 8));
    });
    mergeLastBytes(offsets, lastBytes, out);
}

} // namespace lumoUtils::compression::algorithm::detail
