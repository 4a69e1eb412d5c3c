// SPDX-License-Identifier: MIT
// The receive side of a TCP connection.
//
// Every chunk is exactly what a receive of 256 bytes would have returned had the system held the staged bytes: the
// next at most 256 of them. A frame that begins in a fresh chunk with nothing pending has its start marker checked
// (a wrong one drops that chunk); bytes kept from an earlier chunk are taken as the next frame unchecked; the
// completing chunk's surplus is kept for the next call. Within a frame of known length a whole run of chunks is
// taken at once. A frame already whole in the staging area is copied from there into the caller's payload; a large
// one is put together in a spare payload, which is swapped into the caller's when the frame is complete.
#include "streamReader.hpp"

#include "frame.hpp"
#include "stagingPool.hpp"

#include <algorithm>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

constexpr std::size_t chunkSize = 256;
// What an idle connection keeps to receive into.
constexpr std::size_t smallAreaSize = 4096;
// Frames from this size on are put together in the spare payload rather than in the kept bytes.
constexpr std::uint64_t largeFrame = 4096;
// Storage beyond this size is given back once a packet that needed less than a quarter of it completes: a run of
// huge packets reuses it, but one huge packet does not pin its memory for good.
constexpr std::size_t retainLimit = std::size_t(4) << 20;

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

template <typename Payload> void assignBytes(Payload& payload, const std::uint8_t* bytes, std::size_t count) {
    const auto* first = reinterpret_cast<const typename Payload::value_type*>(bytes);
    payload.assign(first, first + count);
}

// Appends to the spare payload of a frame of `frameSize` bytes (all of it but the header), within the reserve
// policy.
template <typename Payload>
void appendBytes(Payload& spare, const std::uint8_t* bytes, std::size_t count, std::uint64_t frameSize) {
    const std::size_t needed = spare.size() + count;
    if (needed > spare.capacity()) spare.reserve(frameRoom(frameSize, needed + frameHeaderSize) - frameHeaderSize);
    const auto* first = reinterpret_cast<const typename Payload::value_type*>(bytes);
    spare.insert(spare.end(), first, first + count);
}

template <typename Payload> void giveBack(Payload& spare, std::uint64_t frameSize) {
    if (spare.capacity() > retainLimit && frameSize < spare.capacity() / 4) Payload().swap(spare);
}

} // namespace

StreamReader::~StreamReader() {
    giveBackStagingArea(lent_);
}

template <typename Payload> LumoError StreamReader::receive(const Descriptor& descriptor, Payload& payload) {
    const LumoError result = receiveFrame(descriptor, payload);
    returnDrainedArea();
    return result;
}

void StreamReader::returnDrainedArea() {
    if (!lent_ || stagedBegin_ != stagedEnd_) return;
    giveBackStagingArea(lent_);
    lent_ = nullptr;
    staging_ = small_.get();
    stagedBegin_ = stagedEnd_ = 0;
}

template <typename Payload> LumoError StreamReader::receiveFrame(const Descriptor& descriptor, Payload& payload) {
    // Bytes that an earlier connection left, staged or kept, belong to that connection, not to this one.
    if (stagedFrom_ != descriptor.id()) {
        stagedBegin_ = stagedEnd_ = 0;
        kept_.truncate(0);
        stagedFrom_ = descriptor.id();
    }
    Payload& spare = spareFor(payload);
    spare.clear();
    const std::size_t keptBefore = kept_.size();
    const auto fail = [this, keptBefore, &spare](LumoError error) {
        kept_.truncate(keptBefore);
        spare.clear();
        return error;
    };
    // The pending bytes are examined first, before any chunk is read.
    bool examineKept = keptBefore != 0;
    std::uint64_t frameSize = 0;
    // While a large frame is put together, kept_ holds its first bytes and `spare` everything after the header.
    bool assembling = false;
    for (;;) {
        if (!examineKept) {
            if (descriptor.retired()) return fail(NOT_READY);
            if (stagedBegin_ == stagedEnd_) {
                if (const LumoError read = refill(descriptor); read != SUCCESS) return fail(read);
            }
            const std::uint8_t* chunk = staging_ + stagedBegin_;
            const std::size_t staged = stagedEnd_ - stagedBegin_;
            if (!assembling && kept_.empty()) {
                const std::size_t first = std::min(chunkSize, staged);
                if (chunk[0] != frameMarker) {
                    stagedBegin_ += first;
                    return UNKNOWN;
                }
                // A frame already whole in the staging area goes from there to the payload; only the completing
                // chunk's surplus is kept.
                std::uint64_t size = 0;
                if (frameComplete(chunk, staged, size)) {
                    const std::size_t taken = std::min(roundUpToChunk(size), staged);
                    assignBytes(payload, chunk + frameHeaderSize, static_cast<std::size_t>(size - frameOverhead));
                    kept_.assign(chunk + size, taken - static_cast<std::size_t>(size));
                    stagedBegin_ += taken;
                    giveBackUnneeded(size);
                    return SUCCESS;
                }
                keep(chunk, first, 0);
            } else {
                // Inside a frame of known length, every chunk up to the completing one at once.
                const std::uint64_t held = assembling ? frameHeaderSize + spare.size() : kept_.size();
                const std::size_t taken =
                    frameSize != 0 ? std::min(roundUpToChunk(frameSize - held), staged) : std::min(chunkSize, staged);
                if (assembling) {
                    appendBytes(spare, chunk, taken, frameSize);
                    stagedBegin_ += taken;
                } else {
                    keep(chunk, taken, frameSize);
                }
            }
        }
        examineKept = false;
        if (assembling) {
            if (frameHeaderSize + spare.size() < frameSize) continue;
            // Complete: the end marker and the completing chunk's surplus follow the payload in `spare`.
            const auto length = static_cast<std::size_t>(frameSize - frameOverhead);
            kept_.assign(reinterpret_cast<const std::uint8_t*>(spare.data()) + length + 1, spare.size() - length - 1);
            spare.resize(length);
            payload.swap(spare);
            giveBackUnneeded(frameSize);
            return SUCCESS;
        }
        if (frameComplete(kept_.data(), kept_.size(), frameSize)) {
            assignBytes(payload, kept_.data() + frameHeaderSize, static_cast<std::size_t>(frameSize - frameOverhead));
            kept_.dropFront(static_cast<std::size_t>(frameSize));
            giveBackUnneeded(frameSize);
            return SUCCESS;
        }
        if (frameSize >= largeFrame) {
            assembling = true;
            appendBytes(spare, kept_.data() + frameHeaderSize, kept_.size() - frameHeaderSize, frameSize);
        }
    }
}

template LumoError StreamReader::receive(const Descriptor& descriptor, std::string& payload);
template LumoError StreamReader::receive(const Descriptor& descriptor, std::vector<std::uint8_t>& payload);

void StreamReader::giveBackUnneeded(std::uint64_t frameSize) {
    if (kept_.capacity() > retainLimit && frameSize < kept_.capacity() / 4) kept_.shrinkToFit();
    giveBack(spareText_, frameSize);
    giveBack(spareBytes_, frameSize);
}

void StreamReader::keep(const std::uint8_t* bytes, std::size_t count, std::uint64_t frameSize) {
    stagedBegin_ += count;
    const std::size_t needed = kept_.size() + count;
    if (needed > kept_.capacity()) kept_.reserve(frameRoom(frameSize, needed));
    kept_.append(bytes, count);
}

LumoError StreamReader::refill(const Descriptor& descriptor) {
    // Only here, with nothing staged, may the area change.
    if (!small_) {
        small_.reset(new std::uint8_t[smallAreaSize]);
        staging_ = small_.get();
    }
    if (streaming_ && !lent_) {
        lent_ = takeStagingArea();
        if (lent_) staging_ = lent_;
    }
    const std::size_t capacity = lent_ ? stagingAreaSize : smallAreaSize;
    std::size_t received = 0;
    if (const LumoError error = receiveSome(descriptor, staging_, capacity, received); error != SUCCESS) return error;
    streaming_ = received == capacity;
    stagedBegin_ = 0;
    stagedEnd_ = received;
    return SUCCESS;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
