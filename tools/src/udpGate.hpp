// SPDX-License-Identifier: MIT
// Which sealed UDP packets a server takes: those that open under the secret, of a transfer whose first packet came
// under a salt not among the last 4,096 seen, in sequence. The server keeps one UdpTransfer per sender; the gate
// keeps the salts. No socket, no thread: tests and fuzz targets drive it directly.
#pragma once

#include "secretChannel.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

namespace lumoUtils::tool {

/// Where one sender's transfer stands.
struct UdpTransfer {
    bool active = false;
    std::array<std::uint8_t, 16> salt{};
    std::uint64_t nextSequence = 0;
};

/// What admit() made of a packet.
enum class UdpVerdict {
    TAKEN,          ///< The next packet of the sender's transfer.
    STARTED,        ///< The first packet of a new transfer (any transfer of the sender before it is over).
    FORGED,         ///< Sealed, but not under this secret, or altered.
    PLAIN,          ///< Not sealed at all.
    REPLAYED,       ///< Of a transfer seen before, or a transfer's later packet without its start.
    OUT_OF_SEQUENCE ///< Of the sender's transfer, but not the next one: that transfer is over.
};

class UdpGate {
public:
    /// The salts remembered against replays.
    static constexpr std::size_t saltMemory = 4096;

    explicit UdpGate(const Secret& secret) : opener_(secret) {}

    /// Opens `sealed` for the sender whose state is `transfer`. With TAKEN or STARTED `plain` holds the plain packet
    /// and `transfer` has moved on; with OUT_OF_SEQUENCE `transfer` is no longer active; otherwise it is unchanged.
    UdpVerdict admit(const std::string& sealed, UdpTransfer& transfer, std::string& plain);

private:
    UdpOpener opener_;
    std::deque<std::array<std::uint8_t, 16>> saltOrder_;
    std::set<std::array<std::uint8_t, 16>> seenSalts_;
};

} // namespace lumoUtils::tool
