// SPDX-License-Identifier: MIT
// UDP packets put together per sender.
//
// Datagrams carry no sequence number, so a lost one is not seen as such: the sender's next datagram would be
// appended to the broken packet and the sender jammed for good. So when a sender's kept bytes are an incomplete
// packet and a datagram arrives that plainly starts a packet of its own (the start marker, and a length that agrees
// with its size: a whole frame, or a full first datagram announcing more), the broken packet is dropped and the new
// one begins. A full first datagram counts as such a start only when the incomplete packet could not take it whole.
// Kept bytes that hold a whole frame stay as they are.
#include "senderPackets.hpp"

#include "frame.hpp"

#include <algorithm>

namespace lumoUtils {
namespace sockets {
namespace detail {

SenderPackets::SenderPackets(std::size_t datagramSize, std::size_t incompleteLimit)
    : datagramSize_(datagramSize), incompleteLimit_(incompleteLimit) {}

bool SenderPackets::startsPacket(const Pending& pending, const std::uint8_t* datagram, std::size_t size) const {
    if (size < frameHeaderSize || datagram[0] != frameMarker) return false;
    const std::uint64_t frameSize = announcedFrameSize(datagram);
    if (frameSize == size) return true;
    if (size != datagramSize_ || frameSize <= size) return false;
    // A full datagram announcing more is weak evidence on its own: a continuation of random bytes starts with the
    // marker once in 256 datagrams. But a full datagram that continues the kept packet always fits within it, so
    // only one that would run past that packet's end is taken as a new start.
    std::uint64_t keptFrameSize = 0;
    (void)frameComplete(pending.bytes.data(), pending.bytes.size(), keptFrameSize);
    return keptFrameSize == 0 || pending.bytes.size() + size > keptFrameSize;
}

std::size_t SenderPackets::incompleteSize(const Pending& pending) const {
    std::uint64_t frameSize = 0;
    if (pending.bytes.empty() || frameComplete(pending.bytes.data(), pending.bytes.size(), frameSize)) return 0;
    return pending.bytes.size();
}

SenderPackets::Outcome SenderPackets::add(const Sender& sender, const std::uint8_t* datagram, std::size_t size) {
    auto entry = entries_.find(sender);
    if (entry == entries_.end()) {
        if (datagram[0] != frameMarker) return Outcome::NOT_A_START;
        entry = entries_.emplace(sender, Pending()).first;
        entry->second.started = nextStart_++;
    }
    Pending& pending = entry->second;
    const std::size_t wasIncomplete = incompleteSize(pending);
    incompleteBytes_ -= wasIncomplete;
    if (wasIncomplete != 0 && startsPacket(pending, datagram, size)) {
        pending.bytes.clear();
        pending.started = nextStart_++;
    }
    const bool headerWasMissing = pending.bytes.size() < frameHeaderSize;
    pending.bytes.insert(pending.bytes.end(), datagram, datagram + size);
    std::uint64_t frameSize = 0;
    if (frameComplete(pending.bytes.data(), pending.bytes.size(), frameSize)) {
        completed_ = entry;
        hasCompleted_ = true;
        payload_ = pending.bytes.data() + frameHeaderSize;
        payloadSize_ = static_cast<std::size_t>(frameSize - frameOverhead);
        return Outcome::COMPLETE;
    }
    // Room for the whole packet at once instead of regrowing with every datagram, within the reserve policy.
    if (headerWasMissing && frameSize != 0) pending.bytes.reserve(frameRoom(frameSize, pending.bytes.size()));
    incompleteBytes_ += pending.bytes.size();
    while (incompleteBytes_ > incompleteLimit_)
        dropOldestIncomplete();
    return Outcome::INCOMPLETE;
}

void SenderPackets::finish() {
    if (!hasCompleted_) return;
    hasCompleted_ = false;
    payload_ = nullptr;
    payloadSize_ = 0;
    Pending& pending = completed_->second;
    std::uint64_t frameSize = 0;
    (void)frameComplete(pending.bytes.data(), pending.bytes.size(), frameSize);
    // The end marker is skipped without a check; what follows the frame stays for the sender's next datagram.
    pending.bytes.erase(pending.bytes.begin(), pending.bytes.begin() + static_cast<std::ptrdiff_t>(frameSize));
    if (pending.bytes.empty()) {
        // Empty entries are dropped, so stray senders leave nothing behind.
        entries_.erase(completed_);
        return;
    }
    pending.bytes.shrink_to_fit();
    pending.started = nextStart_++;
    incompleteBytes_ += incompleteSize(pending);
    while (incompleteBytes_ > incompleteLimit_)
        dropOldestIncomplete();
}

void SenderPackets::dropOldestIncomplete() {
    auto oldest = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
        if (incompleteSize(entry->second) != 0 &&
            (oldest == entries_.end() || entry->second.started < oldest->second.started))
            oldest = entry;
    if (oldest == entries_.end()) {
        incompleteBytes_ = 0;
        return;
    }
    incompleteBytes_ -= incompleteSize(oldest->second);
    entries_.erase(oldest);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
