// SPDX-License-Identifier: MIT
// The receive side of a TCP connection.
//
// Every chunk is exactly what a receive of 256 bytes would have returned had the system held the staged bytes: the
// next at most 256 of them. A frame that begins in a fresh chunk with nothing pending has its start marker checked
// (a wrong one drops that chunk); bytes kept from an earlier chunk are taken as the next frame unchecked; the
// completing chunk's surplus is kept for the next call. Within a frame of known length a whole run of chunks is
// taken at once. A frame already whole in the staging area is copied from there into the caller's payload; a large
// one is put together in a spare payload, which is swapped into the caller's when the frame is complete.
//
// One receive goes through these steps: bytes are staged (a system call when none are left), then either a new
// frame begins in them (beginFrame) or they continue the frame under way (continueFrame); after each, the frame is
// examined (examineFrame): complete, refused for its size, switched to assembly in the spare payload, or waiting for
// more.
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

bool tooLarge(std::uint64_t frameSize, const ReceiveLimits& limits) {
    return limits.maxPayload != 0 && frameSize - frameOverhead > limits.maxPayload;
}

// One receive of at most `capacity` bytes, retried while the system reports it would block (unless a time-out is
// set, which is what makes it report that); with `now`, IN_PROGRESS instead of waiting.
LumoError receiveSome(const Descriptor& descriptor, std::uint8_t* into, std::size_t capacity, std::size_t& received,
                      std::uint32_t timeoutMs, bool now) {
    descriptor.useReceiveTimeout(timeoutMs);
    for (;;) {
        const Descriptor::Call call(descriptor);
        if (descriptor.retired()) return NOT_READY;
        clearLastError();
        const std::int64_t result = now ? detail::receiveAvailable(descriptor.handle(), into, capacity)
                                        : detail::receiveSome(descriptor.handle(), into, capacity);
        if (result > 0) {
            received = static_cast<std::size_t>(result);
            return SUCCESS;
        }
        const LumoError error = result < 0 ? translateLastError() : NOT_CONNECTED;
        // Woken by the object's own close(), not by the peer.
        if (descriptor.retired()) return NOT_READY;
        if (error == IN_PROGRESS && now) return IN_PROGRESS;
        if (error == TIMEOUT || (error == IN_PROGRESS && timeoutMs != 0)) return TIMEOUT;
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

// The progress of one receive through its frame.
template <typename Payload> struct StreamReader::Attempt {
    const Descriptor& descriptor;
    const ReceiveLimits& limits;
    Payload& payload;
    Payload& spare;
    // What was kept before the call, restored when it fails.
    std::size_t keptBefore;
    // The frame's size once its header is known, 0 before.
    std::uint64_t frameSize = 0;
    // While a large frame is put together, kept_ holds its first bytes and `spare` everything after the header.
    bool assembling = false;
    LumoError result = SUCCESS;
};

StreamReader::~StreamReader() {
    giveBackStagingArea(lent_);
}

template <typename Payload>
LumoError StreamReader::receive(const Descriptor& descriptor, Payload& payload, const ReceiveLimits& limits) {
    const LumoError result = receiveFrame(descriptor, payload, limits);
    returnDrainedArea();
    // An event loop's connection that has nothing more for now keeps no receive storage while it waits: tens of
    // thousands of them wait at once.
    if (limits.now && result == IN_PROGRESS) releaseIdleStorage();
    return result;
}

void StreamReader::releaseIdleStorage() {
    if (stagedBegin_ != stagedEnd_ || lent_) return;
    small_.reset();
    staging_ = nullptr;
    stagedBegin_ = stagedEnd_ = 0;
    if (kept_.empty()) kept_.shrinkToFit();
}

void StreamReader::returnDrainedArea() {
    if (!lent_ || stagedBegin_ != stagedEnd_) return;
    giveBackStagingArea(lent_);
    lent_ = nullptr;
    staging_ = small_.get();
    stagedBegin_ = stagedEnd_ = 0;
}

template <typename Payload>
LumoError StreamReader::receiveFrame(const Descriptor& descriptor, Payload& payload, const ReceiveLimits& limits) {
    adoptStream(descriptor);
    if (descriptor.broken()) return NOT_CONNECTED;
    Payload& spare = spareFor(payload);
    spare.clear();
    Attempt<Payload> attempt{descriptor, limits, payload, spare, kept_.size()};
    // The pending bytes are examined first, before any chunk is read.
    if (!kept_.empty() && examineFrame(attempt) == Step::DONE) return attempt.result;
    for (;;) {
        if (const LumoError staged = stageBytes(descriptor, limits); staged != SUCCESS) return fail(attempt, staged);
        if (!attempt.assembling && kept_.empty()) {
            if (beginFrame(attempt) == Step::DONE) return attempt.result;
        } else {
            continueFrame(attempt);
        }
        if (examineFrame(attempt) == Step::DONE) return attempt.result;
    }
}

template LumoError StreamReader::receive(const Descriptor&, std::string&, const ReceiveLimits&);
template LumoError StreamReader::receive(const Descriptor&, std::vector<std::uint8_t>&, const ReceiveLimits&);

template <typename Payload>
bool StreamReader::takeWhole(std::uint64_t id, Payload& payload, const ReceiveLimits& limits) {
    if (stagedFrom_ != id) return false;
    std::uint64_t size = 0;
    if (!kept_.empty()) {
        // As examineFrame() takes a frame the kept bytes hold.
        if (!frameComplete(kept_.data(), kept_.size(), size) || tooLarge(size, limits)) return false;
        assignBytes(payload, kept_.data() + frameHeaderSize, static_cast<std::size_t>(size - frameOverhead));
        kept_.dropFront(static_cast<std::size_t>(size));
    } else {
        // As beginFrame() takes a frame whole in the staging area.
        const std::uint8_t* chunk = staging_ + stagedBegin_;
        const std::size_t staged = stagedEnd_ - stagedBegin_;
        if (staged < frameHeaderSize || chunk[0] != frameMarker || tooLarge(announcedFrameSize(chunk), limits) ||
            !frameComplete(chunk, staged, size))
            return false;
        const std::size_t taken = std::min(roundUpToChunk(size), staged);
        assignBytes(payload, chunk + frameHeaderSize, static_cast<std::size_t>(size - frameOverhead));
        kept_.assign(chunk + size, taken - static_cast<std::size_t>(size));
        stagedBegin_ += taken;
    }
    giveBackUnneeded(size);
    returnDrainedArea();
    return true;
}

template bool StreamReader::takeWhole(std::uint64_t, std::string&, const ReceiveLimits&);
template bool StreamReader::takeWhole(std::uint64_t, std::vector<std::uint8_t>&, const ReceiveLimits&);

// Bytes staged by an earlier connection, or kept from it, belong to that connection, not to this one.
void StreamReader::adoptStream(const Descriptor& descriptor) {
    if (stagedFrom_ == descriptor.id()) return;
    stagedBegin_ = stagedEnd_ = 0;
    kept_.truncate(0);
    stagedFrom_ = descriptor.id();
}

// Makes sure staged bytes are there, receiving when none are left.
LumoError StreamReader::stageBytes(const Descriptor& descriptor, const ReceiveLimits& limits) {
    if (descriptor.retired()) return NOT_READY;
    if (stagedBegin_ != stagedEnd_) return SUCCESS;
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
    if (const LumoError error = receiveSome(descriptor, staging_, capacity, received, limits.timeoutMs, limits.now);
        error != SUCCESS)
        return error;
    streaming_ = received == capacity;
    stagedBegin_ = 0;
    stagedEnd_ = received;
    return SUCCESS;
}

// A fresh chunk with nothing pending: its start marker is checked; a frame already whole in the staging area goes
// from there to the payload, only the completing chunk's surplus being kept; otherwise the chunk is kept.
template <typename Payload> StreamReader::Step StreamReader::beginFrame(Attempt<Payload>& attempt) {
    const std::uint8_t* chunk = staging_ + stagedBegin_;
    const std::size_t staged = stagedEnd_ - stagedBegin_;
    const std::size_t first = std::min(chunkSize, staged);
    if (chunk[0] != frameMarker) {
        stagedBegin_ += first;
        attempt.result = UNKNOWN;
        return Step::DONE;
    }
    if (staged >= frameHeaderSize && tooLarge(announcedFrameSize(chunk), attempt.limits)) return refuse(attempt);
    std::uint64_t size = 0;
    if (frameComplete(chunk, staged, size)) {
        const std::size_t taken = std::min(roundUpToChunk(size), staged);
        assignBytes(attempt.payload, chunk + frameHeaderSize, static_cast<std::size_t>(size - frameOverhead));
        kept_.assign(chunk + size, taken - static_cast<std::size_t>(size));
        stagedBegin_ += taken;
        giveBackUnneeded(size);
        attempt.result = SUCCESS;
        return Step::DONE;
    }
    keep(chunk, first, 0);
    return Step::MORE;
}

// Inside a frame: every chunk up to the completing one at once once its length is known, one chunk before.
template <typename Payload> void StreamReader::continueFrame(Attempt<Payload>& attempt) {
    const std::uint8_t* chunk = staging_ + stagedBegin_;
    const std::size_t staged = stagedEnd_ - stagedBegin_;
    const std::uint64_t held = attempt.assembling ? frameHeaderSize + attempt.spare.size() : kept_.size();
    const std::size_t taken = attempt.frameSize != 0 ? std::min(roundUpToChunk(attempt.frameSize - held), staged)
                                                     : std::min(chunkSize, staged);
    if (attempt.assembling) {
        appendBytes(attempt.spare, chunk, taken, attempt.frameSize);
        stagedBegin_ += taken;
    } else {
        keep(chunk, taken, attempt.frameSize);
    }
}

// After bytes were added to the frame: done when it is complete or refused; a large one moves to the spare payload.
template <typename Payload> StreamReader::Step StreamReader::examineFrame(Attempt<Payload>& attempt) {
    if (attempt.assembling) return completeAssembled(attempt);
    const bool complete = frameComplete(kept_.data(), kept_.size(), attempt.frameSize);
    if (attempt.frameSize != 0 && tooLarge(attempt.frameSize, attempt.limits)) return refuse(attempt);
    if (complete) {
        assignBytes(attempt.payload, kept_.data() + frameHeaderSize,
                    static_cast<std::size_t>(attempt.frameSize - frameOverhead));
        kept_.dropFront(static_cast<std::size_t>(attempt.frameSize));
        giveBackUnneeded(attempt.frameSize);
        attempt.result = SUCCESS;
        return Step::DONE;
    }
    if (attempt.frameSize >= largeFrame) {
        attempt.assembling = true;
        appendBytes(attempt.spare, kept_.data() + frameHeaderSize, kept_.size() - frameHeaderSize, attempt.frameSize);
    }
    return Step::MORE;
}

// A large frame is complete once the spare payload holds all of it: the end marker and the completing chunk's
// surplus follow the payload there.
template <typename Payload> StreamReader::Step StreamReader::completeAssembled(Attempt<Payload>& attempt) {
    Payload& spare = attempt.spare;
    if (frameHeaderSize + spare.size() < attempt.frameSize) return Step::MORE;
    const auto length = static_cast<std::size_t>(attempt.frameSize - frameOverhead);
    kept_.assign(reinterpret_cast<const std::uint8_t*>(spare.data()) + length + 1, spare.size() - length - 1);
    spare.resize(length);
    attempt.payload.swap(spare);
    giveBackUnneeded(attempt.frameSize);
    attempt.result = SUCCESS;
    return Step::DONE;
}

// A frame larger than allowed: nothing of it is stored, and since the stream cannot be found again after it, the
// connection is broken off.
template <typename Payload> StreamReader::Step StreamReader::refuse(Attempt<Payload>& attempt) {
    kept_.truncate(0);
    stagedBegin_ = stagedEnd_ = 0;
    attempt.spare.clear();
    attempt.descriptor.breakStream();
    attempt.result = WRONG_PARAMETERS;
    return Step::DONE;
}

// The kept bytes go back to what they were before the call, except after a time-out (or, for an event loop, when
// nothing more has arrived), when the frame so far is kept whole for the next call.
template <typename Payload> LumoError StreamReader::fail(Attempt<Payload>& attempt, LumoError error) {
    if (error != TIMEOUT && error != IN_PROGRESS) {
        kept_.truncate(attempt.keptBefore);
    } else if (attempt.assembling) {
        kept_.truncate(frameHeaderSize);
        kept_.reserve(frameHeaderSize + attempt.spare.size());
        kept_.append(attempt.spare.data(), attempt.spare.size());
    }
    attempt.spare.clear();
    return error;
}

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

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
