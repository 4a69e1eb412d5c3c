// SPDX-License-Identifier: MIT
// The packet frame shared by TCP and UDP: 0x7C, payload length (32-bit big-endian), payload, 0x7C. Encoding,
// decoding, and how much room a frame's bytes are given ahead of their arrival.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The start marker and length field of a frame for `length` payload bytes (which must fit).
void encodeFrameHeader(std::uint64_t length, std::uint8_t (&header)[frameHeaderSize]);

// The whole frame of `length` payload bytes (which must fit) written to `into`, length + 6 bytes.
void encodeFrame(const void* data, std::size_t length, std::uint8_t* into);

// The whole frame in one buffer, the payload copied once. `length` must fit.
std::vector<std::uint8_t> buildFrame(const void* data, std::uint64_t length);

// The size of the frame (payload + 6) that the first five bytes at `header` announce. 64 bits wide, so a declared
// length near 2^32 cannot wrap.
std::uint64_t announcedFrameSize(const std::uint8_t* header);

// Whether `size` bytes starting at a frame's first byte hold the whole frame; its size when the header is there
// (0 while it is not).
bool frameComplete(const std::uint8_t* bytes, std::size_t size, std::uint64_t& frameSize);

// Room to give a frame's bytes when `needed` bytes must fit: the whole frame (`frameSize`, 0 when not known yet)
// when that is at most reserveFactor times `needed`, otherwise that multiple. A peer announcing a huge length and
// sending little of it cannot make a receiver hold much more than it sent, and a frame that does arrive grows its
// storage geometrically.
std::size_t frameRoom(std::uint64_t frameSize, std::size_t needed);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
