// SPDX-License-Identifier: MIT
// UDP packets put together per sender from the datagrams that arrive, in arrival order.
#pragma once

#include <lumoUtils/endpoint.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Used by one receiving thread at a time.
class SenderPackets {
public:
    using Sender = Endpoint;
    enum class Outcome { COMPLETE, INCOMPLETE, NOT_A_START, TOO_LARGE };

    static constexpr std::size_t defaultHeldLimit = std::size_t(64) << 20;
    // What one sender is counted as holding beyond its bytes: its entry, its place in the age list, their upkeep.
    static constexpr std::size_t senderOverhead = 256;

    // `heldLimit`: what the senders may hold in all, their bytes' storage and senderOverhead each counted.
    explicit SenderPackets(std::size_t datagramSize, std::size_t heldLimit = defaultHeldLimit);

    // Adds one datagram (not empty) of `sender`. COMPLETE: payload() shows the packet until finish(), which must
    // come before the next add(). NOT_A_START: the sender had nothing pending and the datagram does not begin with
    // the start marker; it is dropped. TOO_LARGE: the packet announces more than `maxPayload` bytes (0: no limit);
    // the datagram and everything kept of the sender's packet are dropped.
    Outcome add(const Sender& sender, const std::uint8_t* datagram, std::size_t size, std::uint64_t maxPayload = 0);
    const std::uint8_t* payload() const { return payload_; }
    std::size_t payloadSize() const { return payloadSize_; }
    void finish();

    // What is counted against the limit now.
    std::size_t heldBytes() const { return held_; }
    std::size_t senders() const { return entries_.size(); }

private:
    // Seeded per process, so senders cannot pick addresses that all fall into one bucket.
    struct SenderHash {
        std::size_t operator()(const Sender& sender) const;
    };
    using Ages = std::list<Sender>;
    struct Pending {
        // The sender's bytes from `begin` on: an incomplete packet, or what followed the last packet returned.
        std::vector<std::uint8_t> bytes;
        std::size_t begin = 0;
        // Its place in ages_, the most recently active sender first.
        Ages::iterator age;
    };
    using Entries = std::unordered_map<Sender, Pending, SenderHash>;

    static std::size_t live(const Pending& pending) { return pending.bytes.size() - pending.begin; }
    static const std::uint8_t* front(const Pending& pending) { return pending.bytes.data() + pending.begin; }
    bool startsPacket(const Pending& pending, const std::uint8_t* datagram, std::size_t size) const;
    Entries::iterator enter(const Sender& sender);
    void erase(Entries::iterator entry);
    void compact(Pending& pending);
    void giveBackUnneeded(Pending& pending);
    void enforceLimit();

    const std::size_t datagramSize_;
    const std::size_t heldLimit_;
    Entries entries_;
    Ages ages_;
    std::size_t held_ = 0;
    std::uint64_t maxPayload_ = 0;
    Entries::iterator completed_;
    bool hasCompleted_ = false;
    const std::uint8_t* payload_ = nullptr;
    std::size_t payloadSize_ = 0;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
