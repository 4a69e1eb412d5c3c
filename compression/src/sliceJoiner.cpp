// SPDX-License-Identifier: MIT
#include "sliceJoiner.hpp"

#include <cstring>
#include <new>

namespace lumoUtils::compression::algorithm::detail {

namespace {

constexpr std::size_t joinsPerCall = 4;
constexpr std::size_t buffersPerThread = 4;

} // namespace

SliceJoiner::SliceJoiner(const TableDecoder& decoder, const unsigned char* stream, const SlicePlan& plan,
                         std::uint32_t count)
    : decoder_(decoder), stream_(stream), plan_(plan), count_(count), works_(plan.buffers),
      pending_(plan.buffers, nullptr) {
    buffers_.reserve(plan.buffers);
    free_.reserve(plan.buffers);
}

bool SliceJoiner::makeBuffer() {
    // While the output grows, the slices decoded meanwhile wait in buffers, as many as the plan allows. Once the
    // output exists, a few per thread keep every thread busy, and buffers used again stay in the caches.
    const std::size_t limit =
        grown_ < count_ ? plan_.buffers : std::min<std::size_t>(plan_.buffers, buffersPerThread * plan_.workers);
    if (!canMake_ || buffers_.size() >= limit) return false;
    // Uninitialised, and in blocks of their own, so that untouched parts of the worst-case size cost nothing.
    unsigned char* const buffer = new (std::nothrow) unsigned char[plan_.bufferBytes];
    if (buffer == nullptr) {
        canMake_ = false;
        return false;
    }
    SliceWork& work = works_[buffers_.size()];
    buffers_.emplace_back(buffer); // reserved: cannot throw
    work.buffer = buffer;
    free_.push_back(&work);
    return true;
}

bool SliceJoiner::joinable() const {
    if (turn_ == taken_ || !pending_[turn_ % plan_.buffers]->ready) return false;
    return !going_ || (outputKnown_ && fits());
}

SliceWork* SliceJoiner::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Buffers given back are used again, last first, since they are the ones most likely still in a cache.
        changed_.wait(lock, [this] {
            return joinable() || !free_.empty() || !going_ || taken_ == plan_.sliceCount || makeBuffer() ||
                   buffers_.empty();
        });
        if (!joinable()) break;
        // Slices the output has grown to hold since they were decoded: joined and copied by whoever waits.
        SliceWork* const copies = joinReady();
        lock.unlock();
        changed_.notify_all();
        copyAndRelease(copies);
        lock.lock();
    }
    if (!going_ || taken_ == plan_.sliceCount || free_.empty()) return nullptr;
    SliceWork* work = free_.back();
    free_.pop_back();
    work->slice = taken_++;
    work->ready = false;
    // The slices taken but not joined all hold a buffer, so they never number more than the buffers and their
    // places here never collide.
    pending_[work->slice % plan_.buffers] = work;
    return work;
}

SliceWork* SliceJoiner::joinReady() {
    SliceWork* copies = nullptr;
    SliceWork** tail = &copies;
    // A few at a time, so that the copies of a long run of ready slices are shared among the threads.
    for (std::size_t joined = 0; joined < joinsPerCall && turn_ < taken_; ++joined) {
        SliceWork& work = *pending_[turn_ % plan_.buffers];
        if (!work.ready || (going_ && (!outputKnown_ || !fits()))) break;
        const std::uint64_t end = plan_.end(turn_);
        work.bytes = 0;
        if (going_) {
            const std::size_t index = synchronise(decoder_, stream_, state_, work.record, out_, count_);
            if (index == work.record.size) {
                // Never in step with the true decoding: this slice is decoded again, truly, from where it is.
                state_ = decoder_.run(stream_, end, state_, out_, count_);
            } else if (work.result.state.produced - work.record.produced[index] <= count_ - state_.produced) {
                work.from = work.record.produced[index];
                work.bytes = work.result.state.produced - work.from;
                work.to = state_.produced;
                state_ = {work.result.state.position, state_.produced + work.bytes};
                // A slice cut short for want of room ends truly, after the bytes it has.
                if (!work.result.complete) state_ = decoder_.run(stream_, end, state_, out_, count_);
            }
            going_ = state_.position >= end;
        }
        if (work.bytes == 0) {
            free_.push_back(&work);
        } else {
            *tail = &work;
            tail = &work.nextCopy;
        }
        ++turn_;
    }
    *tail = nullptr;
    return copies;
}

void SliceJoiner::copyAndRelease(SliceWork* copies) {
    if (copies == nullptr) return;
    for (const SliceWork* work = copies; work != nullptr; work = work->nextCopy)
        std::memcpy(out_ + work->to, work->buffer + work->from, work->bytes);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (SliceWork* work = copies; work != nullptr;) {
            SliceWork* const next = work->nextCopy;
            free_.push_back(work);
            work = next;
        }
    }
    changed_.notify_all();
}

void SliceJoiner::finish(SliceWork& work) {
    SliceWork* copies = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work.ready = true;
        copies = joinReady();
    }
    changed_.notify_all();
    copyAndRelease(copies);
}

bool SliceJoiner::fits() const {
    // A join writes the slice's bytes from where the true decoding stands, at most a buffer's worth, and a run of
    // fast steps may store a group's room past its last byte.
    return grown_ >= std::min<std::size_t>(count_, state_.produced + plan_.bufferBytes + TableDecoder::groupRoom);
}

void SliceJoiner::outputReady(unsigned char* out, bool ok, std::size_t grown) {
    SliceWork* copies = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        outputKnown_ = true;
        out_ = out;
        going_ = ok;
        grown_ = grown;
        copies = joinReady();
    }
    changed_.notify_all();
    copyAndRelease(copies);
}

void SliceJoiner::grown(std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        grown_ = bytes;
    }
    // The threads that wait join and copy; the growing thread goes on growing.
    changed_.notify_all();
}

} // namespace lumoUtils::compression::algorithm::detail
