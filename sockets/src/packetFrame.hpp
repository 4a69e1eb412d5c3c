// SPDX-License-Identifier: MIT
// The packet frame shared by TCP and UDP: 0x7C, payload length (32-bit big-endian), payload, 0x7C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

constexpr std::uint8_t frameMarker = 0x7C;
constexpr std::size_t frameHeaderSize = 5;
constexpr std::size_t frameOverhead = 6;
// The length field is 32 bits wide; a longer payload cannot be framed.
constexpr std::uint64_t maxFramePayload = 0xFFFFFFFFu;

inline bool framePayloadFits(std::uint64_t length) {
    return length <= maxFramePayload;
}

// The whole frame in one buffer. `length` must satisfy framePayloadFits().
std::vector<std::uint8_t> buildFrame(const void* data, std::uint64_t length);

// Whether `working` (which starts at a frame's first byte) holds a whole frame; if so, its payload length.
bool frameComplete(const std::vector<std::uint8_t>& working, std::uint64_t& payloadLength);

// Splits a complete frame off `working`: the payload into `payload`, whatever follows the frame into `rest`.
void takeFrame(const std::vector<std::uint8_t>& working, std::uint64_t payloadLength, std::string& payload,
               std::vector<std::uint8_t>& rest);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
