// SPDX-License-Identifier: MIT
// The receive side of a TCP connection.
//
// Every chunk is exactly what a receive of 256 bytes would have returned had the system held the staged bytes: the
// next at most 256 of them. A frame that begins in a fresh chunk with nothing pending has its start marker checked
// (a wrong one drops that chunk); bytes kept from an earlier chunk are taken as the next frame unchecked; the
// completing chunk's surplus is kept for the next call. Within a frame of known length a whole run of chunks is
// taken at once, and a frame larger than the staging area is read straight into its storage.
#include "streamReader.hpp"

#include "frame.hpp"

#include <algorithm>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

constexpr std::size_t chunkSize = 256;
constexpr std::size_t stagingSize = std::size_t(64) << 10;
// A frame missing at least this much is read straight into its storage, not through the staging area.
constexpr std::size_t straightReadMinimum = std::size_t(16) << 10;
// Receive storage beyond this size is given back once a packet that needed less than a quarter of it completes:
// a run of huge packets reuses it, but one huge packet does not pin its memory for good.
constexpr std::size_t retainLimit = std::size_t(4) << 20;
// One straight read asks the system for at most this much.
constexpr std::size_t maxStraightRead = std::size_t(1) << 30;

std::size_t roundUpToChunk(std::uint64_t count) {
    return static_cast<std::size_t>((count + chunkSize - 1) / chunkSize * chunkSize);
}

// One receive of at most `capacity` bytes, retried while the system reports it would block.
LumoError receiveSome(const Descriptor& descriptor, std::uint8_t* into, std::size_t capacity, std::size_t& received) {
    for (;;) {
        clearLastError();
        const std::int64_t result = detail::receiveSome(descriptor.handle(), into, capacity);
        if (result > 0) {
            received = static_cast<std::size_t>(result);
            return SUCCESS;
        }
        const LumoError error = result < 0 ? translateLastError() : NOT_CONNECTED;
        // Woken by the object's own close(), not by the peer.
        if (descriptor.retired()) return NOT_READY;
        if (error != IN_PROGRESS) return error;
    }
}

} // namespace

LumoError StreamReader::next(const Descriptor& descriptor) {
    // Bytes that an earlier connection left, staged or kept, belong to that connection, not to this one.
    if (stagedFrom_ != descriptor.id()) {
        stagedBegin_ = stagedEnd_ = 0;
        kept_.truncate(0);
        stagedFrom_ = descriptor.id();
    }
    const std::size_t keptBefore = kept_.size();
    const auto fail = [this, keptBefore](LumoError error) {
        kept_.truncate(keptBefore);
        return error;
    };
    // The pending bytes are examined first, before any chunk is read.
    bool examineKept = keptBefore != 0;
    std::uint64_t frameSize = 0;
    for (;;) {
        if (!examineKept) {
            if (descriptor.retired()) return fail(NOT_READY);
            if (stagedBegin_ == stagedEnd_) {
                const bool straight = frameSize != 0 && frameSize - kept_.size() >= straightReadMinimum;
                const LumoError read = straight ? readStraight(descriptor, frameSize) : refill(descriptor);
                if (read != SUCCESS) return fail(read);
            }
            const std::uint8_t* chunk = staging_.get() + stagedBegin_;
            const std::size_t staged = stagedEnd_ - stagedBegin_;
            if (kept_.empty() && staged != 0) {
                const std::size_t first = std::min(chunkSize, staged);
                if (chunk[0] != frameMarker) {
                    stagedBegin_ += first;
                    return UNKNOWN;
                }
                // A whole frame already staged is returned from there, and only the completing chunk's surplus is
                // kept.
                std::uint64_t size = 0;
                if (frameComplete(chunk, staged, size)) {
                    const std::size_t taken = std::min(roundUpToChunk(size), staged);
                    kept_.assign(chunk + size, taken - static_cast<std::size_t>(size));
                    payload_ = chunk + frameHeaderSize;
                    payloadSize_ = static_cast<std::size_t>(size - frameOverhead);
                    completedInKept_ = 0;
                    stagedBegin_ += taken;
                    return SUCCESS;
                }
                keep(chunk, first, 0);
            } else if (staged != 0) {
                // Inside a frame of known length, every chunk up to the completing one at once.
                const std::size_t taken = frameSize != 0 ? std::min(roundUpToChunk(frameSize - kept_.size()), staged)
                                                         : std::min(chunkSize, staged);
                keep(chunk, taken, frameSize);
            }
        }
        examineKept = false;
        if (frameComplete(kept_.data(), kept_.size(), frameSize)) {
            payload_ = kept_.data() + frameHeaderSize;
            payloadSize_ = static_cast<std::size_t>(frameSize - frameOverhead);
            completedInKept_ = static_cast<std::size_t>(frameSize);
            return SUCCESS;
        }
    }
}

void StreamReader::finish() {
    const std::size_t frameSize = payloadSize_ + frameOverhead;
    if (completedInKept_ != 0) kept_.dropFront(completedInKept_);
    if (kept_.capacity() > retainLimit && frameSize < kept_.capacity() / 4) kept_.shrinkToFit();
    completedInKept_ = 0;
    payload_ = nullptr;
    payloadSize_ = 0;
}

void StreamReader::keep(const std::uint8_t* bytes, std::size_t count, std::uint64_t frameSize) {
    stagedBegin_ += count;
    const std::size_t needed = kept_.size() + count;
    if (needed > kept_.capacity()) kept_.reserve(frameRoom(frameSize, needed));
    kept_.append(bytes, count);
}

LumoError StreamReader::refill(const Descriptor& descriptor) {
    if (!staging_) staging_.reset(new std::uint8_t[stagingSize]);
    std::size_t received = 0;
    if (const LumoError error = receiveSome(descriptor, staging_.get(), stagingSize, received); error != SUCCESS)
        return error;
    stagedBegin_ = 0;
    stagedEnd_ = received;
    return SUCCESS;
}

LumoError StreamReader::readStraight(const Descriptor& descriptor, std::uint64_t frameSize) {
    // Whole chunks that lie inside the frame, so the completing chunk still comes through the staging area and
    // its surplus is kept exactly as a chunked read keeps it.
    const std::uint64_t missing = frameSize - kept_.size();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(missing / chunkSize * chunkSize, maxStraightRead));
    if (kept_.capacity() - kept_.size() < stagingSize) kept_.reserve(frameRoom(frameSize, kept_.size() + stagingSize));
    const std::size_t room = std::min(wanted, kept_.capacity() - kept_.size());
    std::size_t received = 0;
    if (const LumoError error = receiveSome(descriptor, kept_.end(), room, received); error != SUCCESS) return error;
    kept_.grow(received);
    // Nothing is staged: the loop goes on with the next chunk (or the next straight read).
    stagedBegin_ = stagedEnd_ = 0;
    return SUCCESS;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
