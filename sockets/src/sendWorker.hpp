// SPDX-License-Identifier: MIT
// The background sender of every socket object: two queues (packets, raw data) and the thread that empties them in
// passes, packets first. The thread starts with the first request queued, so an object that never queues costs no
// thread, and runs until the object's destruction.
#pragma once

#include <lumoUtils/endpoint.hpp>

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

// One queued send: the bytes ready for the wire (a whole frame for a packet) and, for UDP, the destination.
struct QueuedSend {
    std::vector<std::uint8_t> bytes;
    Endpoint to;
};

class SendWorker {
public:
    // Sends a batch taken from one queue, in queue order; failures are the callee's to drop.
    using Send = std::function<void(std::vector<QueuedSend>& batch)>;

    // A batch holds at most `maxBatchItems` items and, past its first item, about 1 MiB. With
    // `joinSmall` (for a byte stream, where only the order counts) small requests are written into the queue's last
    // item while it has room, so a burst of small packets costs no allocation per packet and leaves in few pieces.
    SendWorker(Send send, std::size_t maxBatchItems, bool joinSmall);
    // stop(), if not done yet.
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    void queuePacket(QueuedSend item);
    void queueRaw(QueuedSend item);
    // Queues `size` bytes that `fill` writes (the caller's one copy of its data); for small requests.
    template <typename Fill> void queueSmallPacket(std::size_t size, Fill fill) { queueSmall(packets_, size, fill); }
    template <typename Fill> void queueSmallRaw(std::size_t size, Fill fill) { queueSmall(raw_, size, fill); }
    // Lets the thread finish one last pass over both queues (everything queued before the call is sent), then
    // joins it. Requests queued afterwards are dropped.
    void stop();

    // Requests up to this size may be written into the queue's last item, which grows up to joinedLimit.
    static constexpr std::size_t smallRequest = 4096;
    static constexpr std::size_t joinedLimit = std::size_t(64) << 10;

private:
    void queue(std::deque<QueuedSend>& queue, QueuedSend item);
    template <typename Fill> void queueSmall(std::deque<QueuedSend>& queue, std::size_t size, Fill fill) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!joinSmall_ || queue.empty() || queue.back().bytes.size() + size > joinedLimit) {
            queue.emplace_back();
            queue.back().bytes.reserve(joinSmall_ ? joinedLimit / 4 : size);
        }
        std::vector<std::uint8_t>& bytes = queue.back().bytes;
        const std::size_t at = bytes.size();
        bytes.resize(at + size);
        fill(bytes.data() + at);
        startOrWake();
    }
    // With mutex_ held: starts the thread on the first request, wakes it on the later ones.
    void startOrWake();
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
    // The worker thread's own: reused from batch to batch.
    std::vector<QueuedSend> batch_;
    std::thread thread_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
