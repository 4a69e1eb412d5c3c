// SPDX-License-Identifier: MIT
// The receive side of a TCP connection: packets taken from the stream in chunks of at most 256 bytes, the chunks
// cut from a staging area that one system call of up to 64 KiB refills.
#pragma once

#include "byteBuffer.hpp"
#include "descriptor.hpp"

#include <lumoUtils/common.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Used by one receiving thread at a time.
class StreamReader {
public:
    // Reads until the next packet is complete. On SUCCESS payload() and payloadSize() show it until finish(); on
    // failure nothing is kept of what this call took from the stream, and the kept bytes are as they were.
    LumoError next(const Descriptor& descriptor);
    const std::uint8_t* payload() const { return payload_; }
    std::size_t payloadSize() const { return payloadSize_; }
    // Drops the packet that next() completed.
    void finish();

private:
    LumoError refill(const Descriptor& descriptor);
    LumoError readStraight(const Descriptor& descriptor, std::uint64_t frameSize);
    void keep(const std::uint8_t* bytes, std::size_t count, std::uint64_t frameSize);

    // The bytes after the last packet returned: the start of the next frame, or whole further frames.
    ByteBuffer kept_;
    // Received bytes that no chunk has taken yet. They and kept_ belong to the stream of descriptor stagedFrom_.
    std::unique_ptr<std::uint8_t[]> staging_;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::uint64_t stagedFrom_ = 0;
    // The packet next() completed, and how many bytes of kept_ finish() drops with it.
    const std::uint8_t* payload_ = nullptr;
    std::size_t payloadSize_ = 0;
    std::size_t completedInKept_ = 0;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
