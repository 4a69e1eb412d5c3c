// SPDX-License-Identifier: MIT
// The background sender of every socket object: two queues (packets, raw data) and the thread that empties them in
// passes, packets first. The thread starts with the first request queued, so an object that never queues costs no
// thread, and runs until the object's destruction.
#pragma once

#include <lumoUtils/common.hpp>
#include <lumoUtils/endpoint.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

// One queued send: the bytes ready for the wire (a whole frame for a packet), the descriptor it was queued for
// (its id; it is never sent on another) and, for UDP, the destination.
struct QueuedSend {
    std::vector<std::uint8_t> bytes;
    Endpoint to;
    std::uint64_t owner = 0;
};

class SendWorker {
public:
    // Sends a batch taken from one queue, in queue order; failures are the callee's to drop.
    using Send = std::function<void(std::vector<QueuedSend>& batch)>;

    // A batch holds at most `maxBatchItems` items and, past its first item, about 1 MiB. With `joinSmall` (for a
    // byte stream, where only the order counts) small requests of one owner are written into the queue's last item
    // while it has room, so a burst of small packets costs no allocation per packet and leaves in few pieces.
    SendWorker(Send send, std::size_t maxBatchItems, bool joinSmall);
    // stop(), if not done yet.
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    // Each returns SUCCESS, or queues nothing and returns IN_PROGRESS when the request would take the queued bytes
    // past the limit, WRONG_PARAMETERS when it is larger than the limit on its own.
    LumoError queuePacket(QueuedSend item);
    LumoError queueRaw(QueuedSend item);
    // What queuing `size` bytes would give now, checked before a large request is copied (queuing checks again).
    LumoError admits(std::uint64_t size) const { return admit(size); }
    // Queues `size` bytes that `fill` writes (the caller's one copy of its data); for small requests.
    template <typename Fill> LumoError queueSmallPacket(std::uint64_t owner, std::size_t size, Fill fill) {
        return queueSmall(packets_, owner, size, fill);
    }
    template <typename Fill> LumoError queueSmallRaw(std::uint64_t owner, std::size_t size, Fill fill) {
        return queueSmall(raw_, owner, size, fill);
    }
    // Drops everything still queued (a batch being sent goes on).
    void discard();
    // Lets the thread finish one last pass over both queues (everything queued before the call is sent), then
    // joins it. Requests queued afterwards are dropped.
    void stop();

    // Bytes queued and not yet written, a batch being sent included.
    std::uint64_t queuedBytes() const { return queued_.load(std::memory_order_relaxed); }
    // 0: no limit.
    void setLimit(std::uint64_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }
    std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

    // Requests up to this size may be written into the queue's last item, which grows up to joinedLimit.
    static constexpr std::size_t smallRequest = 4096;
    static constexpr std::size_t joinedLimit = std::size_t(64) << 10;

private:
    LumoError admit(std::uint64_t size) const;
    LumoError queue(std::deque<QueuedSend>& queue, QueuedSend item);
    template <typename Fill>
    LumoError queueSmall(std::deque<QueuedSend>& queue, std::uint64_t owner, std::size_t size, Fill fill) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const LumoError admitted = admit(size); admitted != SUCCESS) return admitted;
        if (!joinSmall_ || queue.empty() || queue.back().owner != owner ||
            queue.back().bytes.size() + size > joinedLimit) {
            queue.emplace_back();
            queue.back().owner = owner;
            queue.back().bytes.reserve(joinSmall_ ? joinedLimit / 4 : size);
        }
        std::vector<std::uint8_t>& bytes = queue.back().bytes;
        const std::size_t at = bytes.size();
        bytes.resize(at + size);
        fill(bytes.data() + at);
        queued_.fetch_add(size, std::memory_order_relaxed);
        if (!startOrWake()) {
            // The thread cannot start: the request is taken back, and the caller learns of it.
            bytes.resize(at);
            if (bytes.empty()) queue.pop_back();
            queued_.fetch_sub(size, std::memory_order_relaxed);
            return OUT_OF_MEMORY;
        }
        return SUCCESS;
    }
    // With mutex_ held: starts the thread on the first request, wakes it on the later ones; false when the thread
    // cannot start.
    bool startOrWake();
    void run();
    void drain(std::deque<QueuedSend>& queue, std::unique_lock<std::mutex>& lock);

    const Send send_;
    const std::size_t maxBatchItems_;
    const bool joinSmall_;
    // Guards both queues and stopping_; the condition variable waits on it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedSend> packets_;
    std::deque<QueuedSend> raw_;
    bool stopping_ = false;
    // Changed under mutex_ when queuing and discarding, read without it.
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> limit_{0};
    // The worker thread's own: reused from batch to batch.
    std::vector<QueuedSend> batch_;
    std::thread thread_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
