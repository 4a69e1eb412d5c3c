// SPDX-License-Identifier: MIT
// UDP packets put together per sender from the datagrams that arrive, in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Used by one receiving thread at a time.
class SenderPackets {
public:
    // Sender address text and port.
    using Sender = std::pair<std::string, std::uint16_t>;
    enum class Outcome { COMPLETE, INCOMPLETE, NOT_A_START };

    static constexpr std::size_t defaultIncompleteLimit = std::size_t(64) << 20;

    // `incompleteLimit`: what the packets not complete yet may hold in all, over every sender.
    explicit SenderPackets(std::size_t datagramSize, std::size_t incompleteLimit = defaultIncompleteLimit);

    // Adds one datagram (not empty) of `sender`. COMPLETE: payload() shows the packet until finish(). NOT_A_START:
    // the sender had nothing pending and the datagram does not begin with the start marker; it is dropped.
    Outcome add(const Sender& sender, const std::uint8_t* datagram, std::size_t size);
    const std::uint8_t* payload() const { return payload_; }
    std::size_t payloadSize() const { return payloadSize_; }
    void finish();

    // Bytes held by packets that are not complete yet.
    std::size_t incompleteBytes() const { return incompleteBytes_; }

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        // Order in which the pending packets began; the oldest is dropped first when over the limit.
        std::uint64_t started = 0;
    };
    using Entries = std::map<Sender, Pending>;

    bool startsPacket(const Pending& pending, const std::uint8_t* datagram, std::size_t size) const;
    std::size_t incompleteSize(const Pending& pending) const;
    void dropOldestIncomplete();

    const std::size_t datagramSize_;
    const std::size_t incompleteLimit_;
    Entries entries_;
    std::size_t incompleteBytes_ = 0;
    std::uint64_t nextStart_ = 0;
    Entries::iterator completed_;
    bool hasCompleted_ = false;
    const std::uint8_t* payload_ = nullptr;
    std::size_t payloadSize_ = 0;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
