// SPDX-License-Identifier: MIT
#include "parallelDecode.hpp"

#include "codecFormat.hpp"

#include <algorithm>
#include <array>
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

// One slice of the stream: its speculative decoding, kept in a buffer of the pool until it is joined and copied.
struct Slot {
    SyncRecord record;
    SegmentResult result;
    unsigned char* buffer = nullptr;           // a pool buffer, or overflow's
    std::unique_ptr<unsigned char[]> overflow; // for a slice whose bytes did not fit in a pool buffer
    bool ready = false;                        // decoded; the join may take it
    std::size_t from = 0, to = 0, bytes = 0;   // once joined: buffer[from..from + bytes) belongs at out + to
};

// What the workers share, all of it under one mutex: the buffer pool, the slices handed out, and the true
// decoding as far as the slices have been joined on.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed; // a buffer came back, or there is nothing more to hand out
    std::vector<unsigned char*> freeBuffers;
    std::vector<Slot> slots;
    std::uint64_t taken = 0; // slices handed out
    std::uint64_t turn = 0;  // the next slice to join
    bool allocated = false;  // the output has been allocated (out may still be null: a count of 0)
    unsigned char* out = nullptr;
    DecodeState state;
    bool going = true; // false once the true decoding stopped short of a slice's end (output full, or no memory)
};

// The stream is cut into slices of at most defaultSliceBytes. Every thread takes a buffer from a pool and the next
// slice, decodes the slice speculatively into the buffer (small enough to stay in its cache) and then joins on to
// the true decoding every slice that is ready in order, whoever decoded it. The joins are short (a few codes until
// the decodings meet); the copies into place happen outside the lock, by the thread that joined them, which then
// gives their buffers back. No thread ever waits for a turn: only for a free buffer, which the pool holds enough
// of to cover the calling thread's allocation of the output. Buffers are taken before slices, so the oldest
// slice not yet joined is always being decoded by a thread that holds one, and the join always moves on.
LumoError decodeParallel(const TableDecoder& decoder, const unsigned char* stream, std::size_t size,
                         std::uint32_t count, const std::function<LumoError(char*&)>& allocate, unsigned threads,
                         std::size_t laneBytes, std::size_t bytesPerThread) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t fastEnd = decoder.fastEnd(size);
    const std::uint64_t fastBytes = fastEnd / 8;
    const std::uint64_t workers =
        std::min<std::uint64_t>({threads, maxThreads, fastBytes / std::max<std::size_t>(bytesPerThread, 1)});
    const std::uint64_t sliceBytes =
        workers < 2 ? 1 : std::clamp<std::uint64_t>(fastBytes / (workers * 4), 1, defaultSliceBytes);
    const std::uint64_t sliceCount = fastBytes / sliceBytes;
    auto sliceStart = [&](std::uint64_t i) { return i * sliceBytes * 8; };
    auto sliceEnd = [&](std::uint64_t i) { return i + 1 == sliceCount ? fastEnd : (i + 1) * sliceBytes * 8; };
    // The last slice takes the rest, less than two slices in all. A slice cannot hold more true bytes than the
    // whole output; more means it lies past the true end.
    const std::size_t fullCapacity =
        std::min<std::size_t>(std::size_t{count} + TableDecoder::groupRoom, decoder.outputBound(sliceBytes * 16));
    // Pool buffers hold twice a slice's share of the output, plus the room a lane needs: the bound above is
    // many times what real data gives, and so much untouched memory would not stay in the allocator's heap
    // from one call to the next. A slice that decodes to more goes on in a buffer of the full bound.
    const std::size_t expected =
        static_cast<std::size_t>(std::uint64_t{count} * sliceBytes / std::max<std::uint64_t>(fastBytes, 1));
    const std::size_t capacity = std::min(
        fullCapacity, 2 * expected + decoder.outputBound(std::uint64_t{laneBytes} * 8 * SegmentDecoder::lanes));
    // Enough buffers that the other threads decode on while the calling thread allocates the output, but never
    // more than a few dozen MiB whatever the thread count.
    const std::size_t poolSize = static_cast<std::size_t>(std::min<std::uint64_t>(
        workers * 6, std::max<std::uint64_t>(workers * 2, (std::uint64_t{64} << 20) / capacity)));

    Shared shared;
    std::unique_ptr<unsigned char[]> pool; // one block, untouched until the threads decode into it
    if (workers >= 2) {
        try {
            shared.slots.resize(static_cast<std::size_t>(sliceCount));
            shared.freeBuffers.reserve(poolSize);
            pool.reset(new unsigned char[poolSize * capacity]);
            for (std::size_t k = 0; k < poolSize; ++k)
                shared.freeBuffers.push_back(pool.get() + k * capacity);
        } catch (const std::bad_alloc&) {
            shared.freeBuffers.clear(); // no room for the pool: one thread does it all
        }
    }
    char* output = nullptr;
    if (shared.freeBuffers.empty()) {
        if (const LumoError result = allocate(output); result != SUCCESS) return result;
        return decodeSegmented(decoder, stream, size, count, output, laneBytes);
    }

    // With the lock held: joins every ready slice from the turn on, noting each one's copy in its slot; slices
    // that need no copy give their buffers back at once. Returns the slices [from, turn) whose copies are the
    // caller's to make.
    // With the lock held: gives a slot's buffer back to the pool, or frees it if it was the slot's own.
    auto release = [&](Slot& slot) {
        if (slot.overflow) {
            slot.overflow.reset();
        } else {
            shared.freeBuffers.push_back(slot.buffer);
        }
    };
    auto joinReady = [&] {
        const std::uint64_t first = shared.turn;
        while (shared.turn < sliceCount && shared.slots[shared.turn].ready) {
            if (shared.going && !shared.allocated) break; // the allocating thread joins once it is done
            Slot& slot = shared.slots[shared.turn];
            slot.bytes = 0;
            if (shared.going) {
                DecodeState& state = shared.state;
                const std::size_t index = synchronise(decoder, stream, state, slot.record, shared.out, count);
                if (index == slot.record.size) {
                    // Never in step with the true decoding: this slice is decoded again, truly, from where it is.
                    state = decoder.run(stream, sliceEnd(shared.turn), state, shared.out, count);
                } else if (slot.result.state.produced - slot.record.produced[index] <= count - state.produced) {
                    slot.from = slot.record.produced[index];
                    slot.bytes = slot.result.state.produced - slot.from;
                    slot.to = state.produced;
                    state = {slot.result.state.position, state.produced + slot.bytes};
                    // A slice cut short for want of room ends truly, after the bytes it has.
                    if (!slot.result.complete)
                        state = decoder.run(stream, sliceEnd(shared.turn), state, shared.out, count);
                }
                shared.going = state.position >= sliceEnd(shared.turn);
            }
            if (slot.bytes == 0) release(slot);
            ++shared.turn;
        }
        return first;
    };
    // Without the lock: makes the copies of the slices [first, last) this thread joined, then gives their
    // buffers back.
    auto copyJoined = [&](std::uint64_t first, std::uint64_t last) {
        if (first == last) return;
        for (std::uint64_t i = first; i < last; ++i) {
            const Slot& slot = shared.slots[i];
            if (slot.bytes > 0) std::memcpy(shared.out + slot.to, slot.buffer + slot.from, slot.bytes);
        }
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            for (std::uint64_t i = first; i < last; ++i)
                if (shared.slots[i].bytes > 0) release(shared.slots[i]);
        }
        shared.changed.notify_all();
    };

    auto worker = [&] {
        std::unique_ptr<SegmentDecoder> segments;
        try {
            segments = std::make_unique<SegmentDecoder>(decoder, stream, laneBytes);
        } catch (const std::bad_alloc&) {
            return; // the others take this thread's share
        }
        for (;;) {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(
                lock, [&] { return !shared.freeBuffers.empty() || !shared.going || shared.taken == sliceCount; });
            if (!shared.going || shared.taken == sliceCount) return;
            const std::uint64_t i = shared.taken++;
            Slot& slot = shared.slots[i];
            slot.buffer = shared.freeBuffers.back();
            shared.freeBuffers.pop_back();
            lock.unlock();
            slot.result =
                segments->decode(DecodeState{sliceStart(i), 0}, sliceEnd(i), slot.buffer, capacity, &slot.record);
            unsigned char* const poolBuffer = slot.buffer;
            if (!slot.result.complete && capacity < fullCapacity) {
                try {
                    slot.overflow.reset(new unsigned char[fullCapacity]);
                    std::memcpy(slot.overflow.get(), poolBuffer, slot.result.state.produced);
                    slot.buffer = slot.overflow.get();
                    slot.result = segments->decode(slot.result.state, sliceEnd(i), slot.buffer, fullCapacity, nullptr);
                } catch (const std::bad_alloc&) {
                    // the join decodes the rest of this slice truly, from where its bytes end
                }
            }
            lock.lock();
            if (slot.buffer != poolBuffer) shared.freeBuffers.push_back(poolBuffer);
            slot.ready = true;
            const std::uint64_t first = joinReady();
            const std::uint64_t last = shared.turn;
            lock.unlock();
            shared.changed.notify_all();
            copyJoined(first, last);
        }
    };

    LumoError allocated = OUT_OF_MEMORY;
    auto first = [&] {
        allocated = allocate(output);
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.allocated = true;
        shared.out = reinterpret_cast<unsigned char*>(output);
        shared.going = allocated == SUCCESS;
        const std::uint64_t joinedFrom = joinReady();
        const std::uint64_t joinedTo = shared.turn;
        lock.unlock();
        shared.changed.notify_all();
        copyJoined(joinedFrom, joinedTo);
    };

    runWorkers(static_cast<std::size_t>(workers), first, worker);
    if (allocated != SUCCESS) return allocated;
    // Slices no thread took (threads that could not start, or had no memory for their decoder) and whatever
    // follows the last joined one are decoded here, on from the true decoding.
    DecodeState state = shared.state;
    auto* out = reinterpret_cast<unsigned char*>(output);
    if (state.position < fastEnd) {
        try {
            SegmentDecoder segments(decoder, stream, laneBytes);
            state = segments.decode(state, fastEnd, out, count, nullptr).state;
        } catch (const std::bad_alloc&) {
            state = decoder.run(stream, fastEnd, state, out, count);
        }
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
