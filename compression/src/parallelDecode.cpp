// SPDX-License-Identifier: MIT
#include "parallelDecode.hpp"

#include "codecFormat.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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

// Runs worker on n - 1 threads of its own, then first and worker on the calling thread, and returns when all
// have returned. A thread that cannot be started is left out: the workers share their work, so fewer of them still
// do all of it. Neither function may throw, since threads are running while they do.
void runWorkers(std::size_t n, const std::function<void()>& first, const std::function<void()>& worker) {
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

// The true decoding as far as the slices have been joined on, with the turn that says which slice is next.
struct Join {
    std::mutex mutex;
    std::condition_variable turnPassed;
    std::uint64_t turn = 0;
    unsigned char* out = nullptr; // set in turn 0, when the output has been allocated
    DecodeState state;
    bool going = true; // false once the true decoding stopped short of a slice's end (output full, or no memory)
};

// The stream is cut into slices of at most defaultSliceBytes. The calling thread allocates the output while the
// other workers already decode, then decodes slice 0, the true start, into the output itself. Each worker takes
// the next slice, decodes it speculatively into its own buffer (small enough to stay in its cache), waits for its
// turn, joins it on to the true decoding and copies it into place after giving up the turn.
LumoError decodeParallel(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, const std::function<LumoError(char*&)>& allocate, unsigned threads,
                         std::size_t laneBytes, std::size_t bytesPerThread) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t fastEnd = decoder.fastEnd(size);
    const std::uint64_t fastBytes = fastEnd / 8;
    // Each worker holds buffers of a few MiB, so a thread count far beyond any machine's cores is cut down.
    const std::uint64_t workers =
        std::min<std::uint64_t>({threads, maxThreads, fastBytes / std::max<std::size_t>(bytesPerThread, 1)});
    char* output = nullptr;
    if (workers < 2) {
        if (const LumoError result = allocate(output); result != SUCCESS) return result;
        return decodeSegmented(decoder, stream, size, count, output, laneBytes);
    }

    const std::uint64_t sliceBytes = std::clamp<std::uint64_t>(fastBytes / (workers * 4), 1, defaultSliceBytes);
    const std::uint64_t sliceCount = fastBytes / sliceBytes;
    auto sliceStart = [&](std::uint64_t i) { return i * sliceBytes * 8; };
    auto sliceEnd = [&](std::uint64_t i) { return i + 1 == sliceCount ? fastEnd : (i + 1) * sliceBytes * 8; };
    // The last slice takes the rest, less than two slices in all. A slice cannot hold more true bytes than the
    // whole output; more means it lies past the true end.
    const std::size_t capacity =
        std::min<std::size_t>(std::size_t{count} + TableDecoder::groupRoom, decoder.outputBound(sliceBytes * 16));
    std::atomic<std::uint64_t> nextSlice{1};
    std::atomic<bool> stopped{false};
    Join join;
    LumoError allocated = OUT_OF_MEMORY;

    auto first = [&] {
        allocated = allocate(output);
        auto* out = reinterpret_cast<unsigned char*>(output);
        DecodeState state;
        if (allocated == SUCCESS) {
            try {
                SegmentDecoder segments(decoder, stream, laneBytes);
                state = segments.decode(DecodeState{}, sliceEnd(0), out, count, nullptr).state;
            } catch (const std::bad_alloc&) {
                state = decoder.run(stream, sliceEnd(0), DecodeState{}, out, count);
            }
        }
        {
            const std::lock_guard<std::mutex> lock(join.mutex);
            join.out = out;
            join.state = state;
            join.going = allocated == SUCCESS && state.position >= sliceEnd(0);
            stopped.store(!join.going);
            join.turn = 1;
        }
        join.turnPassed.notify_all();
    };

    auto worker = [&] {
        // Two slices in hand: while the turn is not yet at its first, a worker decodes a second instead of waiting,
        // so one worker taken off its core holds the others up only once they are a slice ahead. Without memory
        // for its buffers a worker still takes its turns, decoding its slices truly there.
        struct Held {
            std::uint64_t slice = 0;
            bool speculative = false;
            SyncRecord record;
            SegmentResult result;
            std::unique_ptr<unsigned char[]> buffer;
        };
        std::array<Held, 2> held;
        std::unique_ptr<SegmentDecoder> segments;
        try {
            for (Held& h : held)
                h.buffer.reset(new unsigned char[capacity]);
            segments = std::make_unique<SegmentDecoder>(decoder, stream, laneBytes);
        } catch (const std::bad_alloc&) {
            segments.reset();
        }
        std::size_t oldest = 0, holding = 0;
        bool more = true;
        for (;;) {
            if (more && holding < held.size()) {
                const std::uint64_t i = nextSlice.fetch_add(1);
                more = i < sliceCount;
                if (more) {
                    Held& h = held[(oldest + holding) % held.size()];
                    h.slice = i;
                    h.speculative = segments && !stopped.load();
                    if (h.speculative) {
                        h.result = segments->decode(DecodeState{sliceStart(i), 0}, sliceEnd(i), h.buffer.get(),
                                                    capacity, &h.record);
                    }
                    ++holding;
                }
            }
            if (holding == 0) return;
            Held& h = held[oldest];
            std::size_t from = 0, bytes = 0, to = 0;
            std::unique_lock<std::mutex> lock(join.mutex);
            if (join.turn != h.slice && more && holding < held.size()) continue;
            join.turnPassed.wait(lock, [&] { return join.turn == h.slice; });
            unsigned char* const out = join.out;
            if (join.going) {
                const std::size_t index =
                    h.speculative ? synchronise(decoder, stream, join.state, h.record, out, count) : h.record.size;
                from = index < h.record.size ? h.record.produced[index] : 0;
                if (index == h.record.size) {
                    // Never in step with the true decoding: this slice is decoded again, truly, from where it is.
                    join.state = decoder.run(stream, sliceEnd(h.slice), join.state, out, count);
                } else if (h.result.state.produced - from <= count - join.state.produced) {
                    bytes = h.result.state.produced - from;
                    to = join.state.produced;
                    join.state = {h.result.state.position, to + bytes};
                }
                join.going = join.state.position >= sliceEnd(h.slice);
                if (!join.going) stopped.store(true);
            }
            ++join.turn;
            lock.unlock();
            join.turnPassed.notify_all();
            if (bytes > 0) std::memcpy(out + to, h.buffer.get() + from, bytes);
            oldest = (oldest + 1) % held.size();
            --holding;
        }
    };

    runWorkers(static_cast<std::size_t>(workers), first, worker);
    if (allocated != SUCCESS) return allocated;
    DecodeState state = join.state;
    if (state.position < fastEnd) {
        SegmentDecoder segments(decoder, stream, laneBytes);
        state = segments.decode(state, fastEnd, reinterpret_cast<unsigned char*>(output), count, nullptr).state;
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
        if (!decoder.readsBits()) return decoder.exact().decode(stream, size, count, output);
        return decodeParallel(
            decoder, stream, size, count,
            [output](char*& out) {
                out = output;
                return SUCCESS;
            },
            options.threads, options.laneBytes, options.bytesPerThread);
    }
    return decoder.exact().decode(stream, size, count, output);
}

LumoError decompressStream(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                           std::uint32_t count, std::string& output, unsigned threads) {
    if (threads != 1 && decoder.readsBits() && size >= segmentedMinimum) {
        return decodeParallel(
            decoder, stream, size, count,
            [count, &output](char*& out) {
                const LumoError result = allocateOutput(count, output);
                out = &output[0];
                return result;
            },
            threads, SegmentDecoder::defaultLaneBytes, defaultBytesPerThread);
    }
    if (const LumoError result = allocateOutput(count, output); result != SUCCESS) return result;
    if (size < segmentedMinimum) return decoder.decode(stream, size, count, &output[0]);
    return decodeSegmented(decoder, stream, size, count, &output[0], SegmentDecoder::defaultLaneBytes);
}

} // namespace lumoUtils::compression::algorithm::detail
