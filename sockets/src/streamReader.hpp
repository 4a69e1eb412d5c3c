// SPDX-License-Identifier: MIT
// The receive side of a TCP connection: packets taken from the stream in chunks of at most 256 bytes, the chunks
// cut from a staging area that one system call refills: a 4 KiB one of the reader's own, and while data streams in
// (a refill filled it) a 64 KiB one lent by the staging pool until the staged bytes run out.
#pragma once

#include "byteBuffer.hpp"
#include "descriptor.hpp"

#include <lumoUtils/common.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

// What one receive may take and wait for; 0 means no limit.
struct ReceiveLimits {
    std::uint64_t maxPayload = 0;
    std::uint32_t timeoutMs = 0;
    // For an event loop: IN_PROGRESS instead of waiting when nothing has arrived, keeping the frame so far for the
    // next call as a time-out does.
    bool now = false;
};

// Used by one receiving thread at a time.
class StreamReader {
public:
    StreamReader() = default;
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Reads until the next packet is complete and replaces `payload` (a std::string or a byte vector) with it. On
    // failure `payload` and the kept bytes are as they were, and nothing is kept of what this call took from the
    // stream, except after TIMEOUT, which keeps every byte of the frame so far for the next call. A frame
    // announcing more than limits.maxPayload is refused (WRONG_PARAMETERS) before its payload is stored, and the
    // stream is broken off.
    template <typename Payload>
    LumoError receive(const Descriptor& descriptor, Payload& payload, const ReceiveLimits& limits = {});

    // The next packet when the bytes already staged or kept for connection `id` hold it whole: taken exactly as
    // receive() would take it, but with no system call and no descriptor. false (nothing changed) otherwise.
    template <typename Payload> bool takeWhole(std::uint64_t id, Payload& payload, const ReceiveLimits& limits);

    // Whether bytes of the stream are staged or kept: a next receive may find a packet without a system call.
    bool pending() const { return stagedBegin_ != stagedEnd_ || !kept_.empty(); }
    // Lets go of the small area (and empty kept storage) when nothing is staged: an event loop's connection that
    // waits keeps no receive storage.
    void releaseIdleStorage();

private:
    template <typename Payload> struct Attempt;
    enum class Step { MORE, DONE };

    template <typename Payload>
    LumoError receiveFrame(const Descriptor& descriptor, Payload& payload, const ReceiveLimits& limits);
    // Gives the lent area back once nothing is staged in it.
    void returnDrainedArea();

    void adoptStream(const Descriptor& descriptor);
    LumoError stageBytes(const Descriptor& descriptor, const ReceiveLimits& limits);
    template <typename Payload> Step beginFrame(Attempt<Payload>& attempt);
    template <typename Payload> void continueFrame(Attempt<Payload>& attempt);
    template <typename Payload> Step examineFrame(Attempt<Payload>& attempt);
    template <typename Payload> Step completeAssembled(Attempt<Payload>& attempt);
    template <typename Payload> Step refuse(Attempt<Payload>& attempt);
    template <typename Payload> LumoError fail(Attempt<Payload>& attempt, LumoError error);

    void keep(const std::uint8_t* bytes, std::size_t count, std::uint64_t frameSize);
    std::string& spareFor(std::string&) { return spareText_; }
    std::vector<std::uint8_t>& spareFor(std::vector<std::uint8_t>&) { return spareBytes_; }
    void giveBackUnneeded(std::uint64_t frameSize);

    // The bytes after the last packet returned: the start of the next frame, or whole further frames. While a
    // large frame is put together, its first bytes (the header at least).
    ByteBuffer kept_;
    // Received bytes that no chunk has taken yet. They and kept_ belong to the stream of descriptor stagedFrom_.
    // small_ or lent_; null before the first refill.
    std::uint8_t* staging_ = nullptr;
    std::uint8_t* lent_ = nullptr;
    // Set when a refill filled the small area: the next one takes a lent area.
    bool streaming_ = false;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::uint64_t stagedFrom_ = 0;
    // Where the payload of a large frame is put together, then swapped into the caller's payload; afterwards it
    // holds the caller's old storage for the next large frame.
    std::string spareText_;
    std::vector<std::uint8_t> spareBytes_;
    // Taken on the first refill, so a connection that never receives holds none.
    std::unique_ptr<std::uint8_t[]> small_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
