// SPDX-License-Identifier: MIT
#include "parallelDecode.hpp"

#include "codecFormat.hpp"
#include "sliceJoiner.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// Continues a decoding from `state` to the end of the stream: four speculative lanes up to the fast end (one
// lane when their buffers cannot be had), then the exact tail. state is left where the decoding stopped.
LumoError decodeRest(const TableDecoder& decoder, const unsigned char* stream, std::size_t size, std::uint32_t count,
                     char* output, std::size_t laneBytes, DecodeState& state) {
    if (decoder.readsBits() && state.position < decoder.fastEnd(size)) {
        auto* out = reinterpret_cast<unsigned char*>(output);
        try {
            SegmentDecoder segments(decoder, stream, laneBytes);
            state = segments.decode(state, decoder.fastEnd(size), out, count, nullptr).state;
        } catch (const std::bad_alloc&) {
        }
    }
    return decoder.finish(stream, size, count, output, state);
}

// Runs worker on n - 1 threads of its own, then first and worker on the calling thread, and returns when all
// have returned. A thread that cannot be started is left out: the workers share their work, so fewer of them still
// do all of it. Neither function may throw, since threads are running while they do.
template <typename First, typename Worker> void runWorkers(std::size_t n, const First& first, const Worker& worker) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(n);
    } catch (const std::bad_alloc&) {
        n = 1; // no room to keep threads: the calling thread does all the work
    }
    for (std::size_t i = 1; i < n; ++i) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) { // the thread's start state could not be allocated
            break;
        }
    }
    first();
    worker();
    for (std::thread& thread : threads)
        thread.join();
}

// The output of a threaded decoding: a buffer that exists already (given), or a new string that the calling thread
// grows a part at a time while the other threads decode, and that replaces the caller's output at the end.
struct Destination {
    char* given = nullptr; // when replaced is null; null itself when there is nothing to decode
    std::string* replaced = nullptr;
};

// The output grows by this much at a time; slices are joined into each part as soon as it exists.
constexpr std::size_t growthStep = std::size_t{1} << 20;

// Every thread, the calling one included once the output exists, takes slices from the joiner, decodes each
// speculatively into the slice's buffer and hands it back; the joiner joins the slices in order and has them
// copied into place.
LumoError decodeParallel(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, const Destination& destination, const DecodeOptions& options,
                         DecodeState& state) {
    unsigned threads = options.threads;
    const std::size_t laneBytes = options.laneBytes;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t fastEnd = decoder.fastEnd(size);
    const SlicePlan plan = planSlices({fastEnd, count, threads, decoder.minLength(), decoder.exact().lengthDivisor(),
                                       laneBytes, options.bytesPerThread, options.poolBudget});
    std::unique_ptr<SliceJoiner> joiner;
    if (plan.workers >= 2) {
        try {
            joiner = std::make_unique<SliceJoiner>(decoder, stream, plan, count);
        } catch (const std::bad_alloc&) {
            // no room for the bookkeeping: one thread does it all
        }
    }
    if (!joiner) {
        char* output = destination.given;
        if (destination.replaced != nullptr) {
            if (const LumoError result = allocateOutput(count, *destination.replaced); result != SUCCESS) return result;
            output = &(*destination.replaced)[0];
        }
        return decodeRest(decoder, stream, size, count, output, laneBytes, state);
    }

    auto worker = [&] {
        std::unique_ptr<SegmentDecoder> segments;
        try {
            segments = std::make_unique<SegmentDecoder>(decoder, stream, laneBytes);
        } catch (const std::bad_alloc&) {
            return; // the others take this thread's share
        }
        while (SliceWork* work = joiner->take()) {
            work->result = segments->decode(DecodeState{plan.start(work->slice), 0}, plan.end(work->slice),
                                            work->buffer, plan.bufferBytes, &work->record);
            joiner->finish(*work);
        }
    };
    std::string decoded;
    char* output = destination.given;
    LumoError allocated = SUCCESS;
    auto first = [&] {
        if (destination.replaced == nullptr) {
            joiner->outputReady(reinterpret_cast<unsigned char*>(output), true, count);
            return;
        }
        // Reserved first, so the bytes never move while the string grows and slices are copied into it.
        try {
            reserveForWriting(decoded, count);
        } catch (const std::bad_alloc&) {
            allocated = OUT_OF_MEMORY;
        } catch (const std::length_error&) {
            allocated = OUT_OF_MEMORY;
        }
        output = allocated == SUCCESS ? &decoded[0] : nullptr;
        joiner->outputReady(reinterpret_cast<unsigned char*>(output), allocated == SUCCESS, 0);
        if (allocated != SUCCESS) return;
        while (decoded.size() < count) {
            decoded.resize(std::min<std::size_t>(count, decoded.size() + growthStep));
            joiner->grown(decoded.size());
        }
    };
    runWorkers(plan.workers, first, worker);
    if (allocated != SUCCESS) return allocated;
    // Slices no thread took (threads that could not start, or had no memory for their lanes) and whatever follows
    // the last joined one are decoded here, on from the true decoding.
    state = joiner->state();
    const LumoError result = decodeRest(decoder, stream, size, count, output, laneBytes, state);
    if (destination.replaced != nullptr) destination.replaced->swap(decoded);
    return result;
}

LumoError decodeWithState(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                          std::uint32_t count, char* output, const DecodeOptions& options, DecodeState& state) {
    switch (options.path) {
    case DecodePath::EXACT: return decoder.exact().walk(stream, size, count, output, state);
    case DecodePath::TABLE: return decoder.finish(stream, size, count, output, state);
    case DecodePath::SEGMENTS: return decodeRest(decoder, stream, size, count, output, options.laneBytes, state);
    case DecodePath::THREADS:
        if (!decoder.readsBits()) return decoder.exact().walk(stream, size, count, output, state);
        return decodeParallel(decoder, stream, size, count, Destination{output, nullptr}, options, state);
    }
    return decoder.exact().walk(stream, size, count, output, state);
}

} // namespace

LumoError decodeWithPath(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, char* output, const DecodeOptions& options) {
    DecodeState state;
    return decodeWithState(decoder, stream, size, count, output, options, state);
}

LumoError decompressStream(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                           std::uint32_t count, std::string& output, unsigned threads) {
    DecodeOptions options;
    options.threads = threads;
    options.path = size < segmentedMinimum ? DecodePath::TABLE : DecodePath::SEGMENTS;
    if (threads != 1 && decoder.readsBits() && size >= segmentedMinimum) options.path = DecodePath::THREADS;
    DecodeState state;
    if (output.capacity() >= count) {
        // The caller's memory is used again: no allocation, and no zeros written only to be overwritten. Bytes the
        // decoding did not reach are cleared afterwards, as if the output had been made of zeros.
        output.resize(count);
        char* const out = count == 0 ? nullptr : &output[0];
        const LumoError result = decodeWithState(decoder, stream, size, count, out, options, state);
        if (result != SUCCESS && state.produced < count) std::memset(out + state.produced, 0, count - state.produced);
        return result;
    }
    if (options.path != DecodePath::THREADS) {
        if (const LumoError result = allocateOutput(count, output); result != SUCCESS) return result;
        return decodeWithState(decoder, stream, size, count, &output[0], options, state);
    }
    return decodeParallel(decoder, stream, size, count, Destination{nullptr, &output}, options, state);
}

} // namespace lumoUtils::compression::algorithm::detail
