// SPDX-License-Identifier: MIT
// The packet frame shared by TCP and UDP.
#include "frame.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

constexpr std::uint64_t reserveFactor = 4;

} // namespace

// Each cast keeps only the low eight bits, so a length over 32 bits would silently lose its top;
// 300 becomes 00 00 01 2C.
void encodeFrameHeader(std::uint64_t length, std::uint8_t (&header)[frameHeaderSize]) {
    header[0] = frameMarker;
    header[1] = static_cast<std::uint8_t>(length >> 24);
    header[2] = static_cast<std::uint8_t>(length >> 16);
    header[3] = static_cast<std::uint8_t>(length >> 8);
    header[4] = static_cast<std::uint8_t>(length);
}

void encodeFrame(const void* data, std::size_t length, std::uint8_t* into) {
    std::uint8_t header[frameHeaderSize];
    encodeFrameHeader(length, header);
    std::memcpy(into, header, frameHeaderSize);
    // An empty payload may come with a null `data`, which memcpy must not receive even for zero
    // bytes.
    if (length != 0) std::memcpy(into + frameHeaderSize, data, length);
    into[frameHeaderSize + length] = frameMarker;
}

std::vector<std::uint8_t> buildFrame(const void* data, std::uint64_t length) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length) + frameOverhead);
    encodeFrame(data, static_cast<std::size_t>(length), frame.data());
    return frame;
}

std::uint64_t announcedFrameSize(const std::uint8_t* header) {
    // Widened before shifting: a byte promotes to int, where 0x80 << 24 would reach the sign bit.
    const std::uint64_t length = (std::uint64_t(header[1]) << 24) | (std::uint64_t(header[2]) << 16) |
                                 (std::uint64_t(header[3]) << 8) | std::uint64_t(header[4]);
    return length + frameOverhead;
}

bool frameComplete(const std::uint8_t* bytes, std::size_t size, std::uint64_t& frameSize) {
    // Cleared first, so a partial header leaves 0, which frameRoom() takes as size unknown.
    frameSize = 0;
    if (size < frameHeaderSize) return false;
    frameSize = announcedFrameSize(bytes);
    return std::uint64_t(size) >= frameSize;
}

std::size_t frameRoom(std::uint64_t frameSize, std::size_t needed) {
    // With 100 needed, a 1000-byte frame gets 400, a 250-byte frame 250, and an unknown size 400.
    std::uint64_t room = std::uint64_t(needed) * reserveFactor;
    if (frameSize != 0) room = std::min(room, frameSize);
    // A frame smaller than `needed` must not shrink the room below it: 50 against 100 still gives
    // 100.
    return static_cast<std::size_t>(std::max<std::uint64_t>(room, needed));
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
