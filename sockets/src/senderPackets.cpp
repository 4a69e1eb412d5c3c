// SPDX-License-Identifier: MIT
// UDP packets put together per sender.
//
// Datagrams carry no sequence number, so a lost one is not seen as such: the sender's next datagram would be
// appended to the broken packet and the sender jammed for good. So when a sender's kept bytes are an incomplete
// packet and a datagram arrives that plainly starts a packet of its own (the start marker, and a length that agrees
// with its size: a whole frame, or a full first datagram announcing more), the broken packet is dropped and the new
// one begins. A full first datagram counts as such a start only when the incomplete packet could not take it whole.
// Kept bytes that hold a whole frame stay as they are.
//
// Everything a sender holds counts against one limit: the storage of its bytes, whatever their shape, and a fixed
// overhead per sender. Past the limit the least recently active sender goes first; the senders are kept in order of
// activity, so finding it takes no search. A completed packet is taken from the front of its sender's bytes by
// moving a start offset; the rest moves to the front only once it is no longer than what went before it.
#include "senderPackets.hpp"

#include "frame.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// Storage beyond this size is given back when less than a quarter of it is in use.
constexpr std::size_t retainLimit = std::size_t(64) << 10;

bool tooLarge(std::uint64_t frameSize, std::uint64_t maxPayload) {
    return maxPayload != 0 && frameSize - frameOverhead > maxPayload;
}

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    return value;
}

} // namespace

std::size_t SenderPackets::SenderHash::operator()(const Sender& sender) const {
    static const std::uint64_t seed = std::random_device()() | (std::uint64_t(std::random_device()()) << 32);
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, sender.bytes().data(), sizeof(low));
    std::memcpy(&high, sender.bytes().data() + sizeof(low), sizeof(high));
    const std::uint64_t rest = (std::uint64_t(sender.scopeId()) << 32) |
                               (std::uint64_t(sender.family() == AddressFamily::IPv6) << 16) | sender.port();
    return static_cast<std::size_t>(mix(mix(mix(seed ^ low) ^ high) ^ rest));
}

SenderPackets::SenderPackets(std::size_t datagramSize, std::size_t heldLimit)
    : datagramSize_(datagramSize), heldLimit_(heldLimit) {}

bool SenderPackets::startsPacket(const Pending& pending, const std::uint8_t* datagram, std::size_t size) const {
    if (size < frameHeaderSize || datagram[0] != frameMarker) return false;
    const std::uint64_t frameSize = announcedFrameSize(datagram);
    if (frameSize == size) return true;
    if (size != datagramSize_ || frameSize <= size) return false;
    // A full datagram announcing more is weak evidence on its own: a continuation of random bytes starts with the
    // marker once in 256 datagrams. But a full datagram that continues the kept packet always fits within it, so
    // only one that would run past that packet's end is taken as a new start.
    std::uint64_t keptFrameSize = 0;
    (void)frameComplete(front(pending), live(pending), keptFrameSize);
    return keptFrameSize == 0 || live(pending) + size > keptFrameSize;
}

SenderPackets::Entries::iterator SenderPackets::enter(const Sender& sender) {
    ages_.push_front(sender);
    Entries::iterator entry;
    try {
        entry = entries_.emplace(sender, Pending()).first;
    } catch (...) {
        ages_.pop_front();
        throw;
    }
    entry->second.age = ages_.begin();
    held_ += senderOverhead;
    return entry;
}

void SenderPackets::erase(Entries::iterator entry) {
    held_ -= entry->second.bytes.capacity() + senderOverhead;
    ages_.erase(entry->second.age);
    entries_.erase(entry);
}

SenderPackets::Outcome SenderPackets::add(const Sender& sender, const std::uint8_t* datagram, std::size_t size,
                                          std::uint64_t maxPayload) {
    maxPayload_ = maxPayload;
    auto entry = entries_.find(sender);
    if (entry == entries_.end()) {
        if (datagram[0] != frameMarker) return Outcome::NOT_A_START;
        if (size >= frameHeaderSize && tooLarge(announcedFrameSize(datagram), maxPayload)) return Outcome::TOO_LARGE;
        entry = enter(sender);
    } else {
        ages_.splice(ages_.begin(), ages_, entry->second.age);
    }
    Pending& pending = entry->second;
    const std::size_t capacityBefore = pending.bytes.capacity();
    std::uint64_t frameSize = 0;
    if (!frameComplete(front(pending), live(pending), frameSize) && startsPacket(pending, datagram, size)) {
        pending.bytes.clear();
        pending.begin = 0;
    }
    const bool headerWasMissing = live(pending) < frameHeaderSize;
    compact(pending);
    pending.bytes.insert(pending.bytes.end(), datagram, datagram + size);
    const bool complete = frameComplete(front(pending), live(pending), frameSize);
    // Room for the whole packet at once instead of regrowing with every datagram, within the reserve policy.
    if (!complete && headerWasMissing && frameSize != 0 && !tooLarge(frameSize, maxPayload))
        pending.bytes.reserve(pending.begin + frameRoom(frameSize, live(pending)));
    held_ = held_ - capacityBefore + pending.bytes.capacity();
    if (frameSize != 0 && tooLarge(frameSize, maxPayload)) {
        erase(entry);
        return Outcome::TOO_LARGE;
    }
    if (complete) {
        completed_ = entry;
        hasCompleted_ = true;
        payload_ = front(pending) + frameHeaderSize;
        payloadSize_ = static_cast<std::size_t>(frameSize - frameOverhead);
        return Outcome::COMPLETE;
    }
    enforceLimit();
    return Outcome::INCOMPLETE;
}

void SenderPackets::compact(Pending& pending) {
    // The bytes before the offset are given up only once they are at least as many as those after it, so each byte
    // moves a bounded number of times.
    if (pending.begin != 0 && pending.begin >= live(pending)) {
        const std::size_t kept = live(pending);
        if (kept != 0) std::memmove(pending.bytes.data(), front(pending), kept);
        pending.bytes.resize(kept);
        pending.begin = 0;
    }
}

void SenderPackets::finish() {
    if (!hasCompleted_) return;
    hasCompleted_ = false;
    payload_ = nullptr;
    payloadSize_ = 0;
    Pending& pending = completed_->second;
    std::uint64_t frameSize = 0;
    (void)frameComplete(front(pending), live(pending), frameSize);
    // The end marker is skipped without a check; what follows the frame stays for the sender's next datagram.
    pending.begin += static_cast<std::size_t>(frameSize);
    std::uint64_t nextSize = 0;
    (void)frameComplete(front(pending), live(pending), nextSize);
    // Empty entries are dropped, so stray senders leave nothing behind; so is a next frame over the size limit.
    if (live(pending) == 0 || (nextSize != 0 && tooLarge(nextSize, maxPayload_))) {
        erase(completed_);
        return;
    }
    giveBackUnneeded(pending);
    enforceLimit();
}

void SenderPackets::giveBackUnneeded(Pending& pending) {
    const std::size_t capacity = pending.bytes.capacity();
    if (capacity <= retainLimit || live(pending) >= capacity / 4) return;
    std::vector<std::uint8_t> fitted(front(pending), front(pending) + live(pending));
    pending.bytes.swap(fitted);
    pending.begin = 0;
    held_ = held_ - capacity + pending.bytes.capacity();
}

void SenderPackets::enforceLimit() {
    while (held_ > heldLimit_ && !ages_.empty())
        erase(entries_.find(ages_.back()));
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
