// SPDX-License-Identifier: MIT
// The packet frame shared by TCP and UDP.
#include "packetFrame.hpp"

#include <cstring>

namespace lumoUtils {
namespace sockets {
namespace detail {

std::vector<std::uint8_t> buildFrame(const void* data, std::uint64_t length) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length) + frameOverhead);
    frame[0] = frameMarker;
    frame[1] = static_cast<std::uint8_t>(length >> 24);
    frame[2] = static_cast<std::uint8_t>(length >> 16);
    frame[3] = static_cast<std::uint8_t>(length >> 8);
    frame[4] = static_cast<std::uint8_t>(length);
    if (length != 0) std::memcpy(frame.data() + frameHeaderSize, data, static_cast<std::size_t>(length));
    frame.back() = frameMarker;
    return frame;
}

bool frameComplete(const std::vector<std::uint8_t>& working, std::uint64_t& payloadLength) {
    if (working.size() < frameHeaderSize) return false;
    const std::uint64_t length = (std::uint64_t(working[1]) << 24) | (std::uint64_t(working[2]) << 16) |
                                 (std::uint64_t(working[3]) << 8) | std::uint64_t(working[4]);
    // 64-bit arithmetic: a declared length near 2^32 cannot wrap the sum.
    if (std::uint64_t(working.size()) < length + frameOverhead) return false;
    payloadLength = length;
    return true;
}

void takeFrame(const std::vector<std::uint8_t>& working, std::uint64_t payloadLength, std::string& payload,
               std::vector<std::uint8_t>& rest) {
    const auto length = static_cast<std::size_t>(payloadLength);
    const auto* start = reinterpret_cast<const char*>(working.data()) + frameHeaderSize;
    payload.assign(start, length);
    // The end marker is skipped without a check: a frame with a wrong last byte is still accepted.
    rest.assign(working.begin() + static_cast<std::ptrdiff_t>(length + frameOverhead), working.end());
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
