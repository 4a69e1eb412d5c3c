// SPDX-License-Identifier: MIT
// The meeting point of the threads that decode one stream in slices: it hands out slices with a buffer each,
// joins every decoded slice on to the true decoding in stream order, and has the bytes copied into place. Its
// buffers are made when no free one is left, up to the plan's number of them, and used again once copied, so what
// the threads hold never exceeds the plan's pool, and is only as much of it as the slices in flight need.
#pragma once

#include "segmentDecoder.hpp"
#include "slicePlan.hpp"
#include "tableDecoder.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// One slice handed out: the buffer it is decoded into and what its speculative decoding found.
struct SliceWork {
    std::uint64_t slice = 0;
    unsigned char* buffer = nullptr;
    SyncRecord record;
    SegmentResult result;

private:
    friend class SliceJoiner;
    std::size_t from = 0, to = 0, bytes = 0; // once joined: buffer[from..from + bytes) belongs at out + to
    bool ready = false;
    SliceWork* nextCopy = nullptr; // the copies one thread makes after a join
};

/// Shared by the threads of one decoding; every member function may be called from any of them.
/// A thread loops take, decode the slice into its buffer, finish. One thread calls outputReady once, when the
/// output exists; until then decoded slices wait in their buffers, and take waits for one to come back.
class SliceJoiner {
public:
    /// Allocates the bookkeeping for the plan's buffers (std::bad_alloc when it cannot be had), not the buffers.
    SliceJoiner(const TableDecoder& decoder, const unsigned char* stream, const SlicePlan& plan, std::uint32_t count);

    /// Hands out the next slice in a free buffer, making one while the plan allows and memory lasts, else waiting
    /// for one to come back, and joining and copying meanwhile the slices that have become joinable; null when no
    /// slice is left to hand out, the true decoding has stopped (the output is full, or could not be had), or no
    /// buffer can be had at all.
    SliceWork* take();

    /// Marks the slice decoded, then joins the decoded slices that are next in order (a few at most) and copies
    /// them into place (outside the lock) before their buffers go back.
    void finish(SliceWork& work);

    /// The output exists (out, with room for count bytes, the first `grown` of them usable so far), or could not be
    /// had (ok false: nothing is joined any more). Joins and copies what is ready and fits.
    void outputReady(unsigned char* out, bool ok, std::size_t grown);

    /// The first `bytes` of the output may now be written; the threads waiting in take join what now fits.
    void grown(std::size_t bytes);

    /// Where the true decoding stands once every thread has returned: the end of the last slice joined.
    DecodeState state() const { return state_; }

private:
    SliceWork* joinReady(); // with the lock held; returns the copies for the caller to make
    bool makeBuffer();      // with the lock held
    void copyAndRelease(SliceWork* copies);
    bool fits() const;     // with the lock held: the output holds whatever the next join may write
    bool joinable() const; // with the lock held: the next slice is decoded and may be joined now

    const TableDecoder& decoder_;
    const unsigned char* stream_;
    const SlicePlan plan_;
    const std::uint32_t count_;
    std::vector<SliceWork> works_;                          // one per buffer the plan allows
    std::vector<std::unique_ptr<unsigned char[]>> buffers_; // those made so far, in works_ order

    std::mutex mutex_;
    std::condition_variable changed_; // a buffer came back, or nothing more will be handed out
    std::vector<SliceWork*> free_;    // buffers made and not in use
    bool canMake_ = true;             // false once a buffer could not be had
    std::vector<SliceWork*> pending_; // by slice number modulo the buffers: the slices taken but not joined
    std::uint64_t taken_ = 0;         // slices handed out
    std::uint64_t turn_ = 0;          // the next slice to join
    bool outputKnown_ = false;
    bool going_ = true; // false once the true decoding stopped short of a slice's end, or there is no output
    unsigned char* out_ = nullptr;
    std::size_t grown_ = 0; // bytes of the output that may be written
    DecodeState state_;
};

} // namespace lumoUtils::compression::algorithm::detail
