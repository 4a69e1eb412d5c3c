// SPDX-License-Identifier: MIT
#include "parallelDecode.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

namespace {

LumoError decodeSegmented(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                          std::uint32_t count, char* output, std::size_t laneBytes) {
    if (!decoder.readsBits()) return decoder.exact().decode(stream, size, count, output);
    SegmentDecoder segments(decoder, stream, laneBytes);
    const SegmentResult result =
        segments.decode(DecodeState{}, decoder.fastEnd(size), reinterpret_cast<unsigned char*>(output), count, nullptr);
    return decoder.finish(stream, size, count, output, result.state);
}

// Runs job(0) .. job(n-1), all but the first on threads of their own; a thread that cannot be started leaves its
// job to the calling thread. Returns when every job is done.
void runAll(std::size_t n, const std::function<void(std::size_t)>& job) {
    std::vector<std::thread> workers;
    std::vector<std::size_t> leftOver;
    workers.reserve(n);
    for (std::size_t i = 1; i < n; ++i) {
        try {
            workers.emplace_back(job, i);
        } catch (const std::system_error&) {
            leftOver.push_back(i);
        }
    }
    if (n > 0) job(0);
    for (const std::size_t i : leftOver)
        job(i);
    for (std::thread& worker : workers)
        worker.join();
}

// One slice of the stream per thread. Slice 0 is decoded into the output itself; the others speculatively into
// buffers of their own, then joined on in order and copied to their place, again in parallel.
struct Slice {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // Left uninitialised and allocated by the slice's own thread, so its pages are first touched in parallel.
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t capacity = 0;
    SyncRecord record;
    SegmentResult result;
    bool decoded = false;
};

struct Copy {
    const unsigned char* from;
    std::size_t bytes;
    std::size_t to;
};

LumoError decodeParallel(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, char* output, unsigned threads, std::size_t laneBytes,
                         std::size_t bytesPerThread) {
    if (!decoder.readsBits()) return decoder.exact().decode(stream, size, count, output);
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t fastEnd = decoder.fastEnd(size);
    const std::uint64_t fastBytes = fastEnd / 8;
    const auto sliceCount = static_cast<std::size_t>(
        std::min<std::uint64_t>(threads, fastBytes / std::max<std::size_t>(bytesPerThread, 1)));
    if (sliceCount < 2) return decodeSegmented(decoder, stream, size, count, output, laneBytes);

    auto* out = reinterpret_cast<unsigned char*>(output);
    const std::uint64_t sliceBytes = fastBytes / sliceCount;
    std::vector<Slice> slices;
    try {
        slices.resize(sliceCount);
        for (std::size_t s = 0; s < sliceCount; ++s) {
            slices[s].start = s * sliceBytes * 8;
            slices[s].end = s + 1 == sliceCount ? fastEnd : (s + 1) * sliceBytes * 8;
            // A slice cannot hold more true bytes than the whole output; more means it lies past the true end.
            slices[s].capacity = std::min<std::size_t>(std::size_t{count} + TableDecoder::groupRoom,
                                                       decoder.outputBound(slices[s].end - slices[s].start));
        }
    } catch (const std::bad_alloc&) {
        // Threads are only a way to be quicker; without memory for them the one-thread decoder does the job.
        return decodeSegmented(decoder, stream, size, count, output, laneBytes);
    }

    runAll(sliceCount, [&](std::size_t s) {
        Slice& slice = slices[s];
        try {
            SegmentDecoder segments(decoder, stream, laneBytes);
            if (s == 0) {
                slice.result = segments.decode(DecodeState{}, slice.end, out, count, nullptr);
            } else {
                slice.buffer.reset(new unsigned char[slice.capacity]);
                slice.result = segments.decode(DecodeState{slice.start, 0}, slice.end, slice.buffer.get(),
                                               slice.capacity, &slice.record);
            }
            slice.decoded = true;
        } catch (const std::bad_alloc&) {
            slice.decoded = false;
        }
    });

    // Join the slices in order: the true decoding of each slice's predecessor continues code by code until it
    // meets a position the slice passed; a slice that it never meets is decoded again from there.
    DecodeState state = slices[0].decoded ? slices[0].result.state : DecodeState{};
    bool joined = slices[0].decoded && slices[0].result.complete;
    std::vector<Copy> copies;
    for (std::size_t s = 1; s < sliceCount && joined; ++s) {
        const Slice& slice = slices[s];
        const std::size_t index =
            slice.decoded ? synchronise(decoder, stream, state, slice.record, out, count) : slice.record.size;
        if (!slice.decoded || index == slice.record.size) {
            SegmentDecoder segments(decoder, stream, laneBytes);
            const SegmentResult again = segments.decode(state, slice.end, out, count, nullptr);
            state = again.state;
            joined = again.complete;
            continue;
        }
        const std::size_t from = slice.record.produced[index];
        const std::size_t bytes = slice.result.state.produced - from;
        if (bytes > count - state.produced) break;
        copies.push_back({slice.buffer.get() + from, bytes, state.produced});
        state = {slice.result.state.position, state.produced + bytes};
        joined = slice.result.complete;
    }
    runAll(copies.size(), [&](std::size_t c) { std::memcpy(out + copies[c].to, copies[c].from, copies[c].bytes); });

    if (state.position < fastEnd) {
        SegmentDecoder segments(decoder, stream, laneBytes);
        state = segments.decode(state, fastEnd, out, count, nullptr).state;
    }
    return decoder.finish(stream, size, count, output, state);
}

} // namespace

LumoError decodeWithPath(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, char* output, const DecodeOptions& options) {
    switch (options.path) {
    case DecodePath::EXACT: return decoder.exact().decode(stream, size, count, output);
    case DecodePath::TABLE: return decoder.decode(stream, size, count, output);
    case DecodePath::SEGMENTS: return decodeSegmented(decoder, stream, size, count, output, options.laneBytes);
    case DecodePath::THREADS:
        return decodeParallel(decoder, stream, size, count, output, options.threads, options.laneBytes,
                              options.bytesPerThread);
    }
    return decoder.exact().decode(stream, size, count, output);
}

LumoError decodeStream(const TableDecoder& decoder, const unsigned char* stream, std::size_t size, std::uint32_t count,
                       char* output, unsigned threads) {
    if (size < segmentedMinimum) return decoder.decode(stream, size, count, output);
    if (threads == 1) return decodeSegmented(decoder, stream, size, count, output, SegmentDecoder::defaultLaneBytes);
    return decodeParallel(decoder, stream, size, count, output, threads, SegmentDecoder::defaultLaneBytes,
                          defaultBytesPerThread);
}

} // namespace lumoUtils::compression::algorithm::detail
