// SPDX-License-Identifier: MIT
// The background sender of every socket object.
#include "sendWorker.hpp"

#include <utility>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// A batch grows past its first item only up to about this many bytes, so one gather call stays a modest write.
constexpr std::size_t maxBatchBytes = std::size_t(1) << 20;

} // namespace

SendWorker::SendWorker(Send send, std::size_t maxBatchItems, bool joinSmall)
    : send_(std::move(send)), maxBatchItems_(maxBatchItems == 0 ? 1 : maxBatchItems), joinSmall_(joinSmall) {}

SendWorker::~SendWorker() {
    stop();
}

void SendWorker::queuePacket(QueuedSend item) {
    queue(packets_, std::move(item));
}

void SendWorker::queueRaw(QueuedSend item) {
    queue(raw_, std::move(item));
}

void SendWorker::queue(std::deque<QueuedSend>& queue, QueuedSend item) {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue.push_back(std::move(item));
    startOrWake();
}

void SendWorker::startOrWake() {
    if (thread_.joinable()) {
        wake_.notify_one();
    } else if (!stopping_) {
        thread_ = std::thread([this] { run(); });
    }
}

void SendWorker::stop() {
    bool started = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
        // Set under the lock only while not stopping, so it no longer changes.
        started = thread_.joinable();
    }
    if (started) thread_.join();
}

void SendWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !packets_.empty() || !raw_.empty(); });
        // A pass that began with stopping_ set is the last: it still sends everything queued so far.
        const bool last = stopping_;
        // Packets first: raw data queued meanwhile waits, packets queued while raw data goes out wait a pass.
        drain(packets_, lock);
        drain(raw_, lock);
        if (last) return;
    }
}

void SendWorker::drain(std::deque<QueuedSend>& queue, std::unique_lock<std::mutex>& lock) {
    while (!queue.empty()) {
        std::size_t bytes = 0;
        while (!queue.empty() && batch_.size() < maxBatchItems_ && (batch_.empty() || bytes < maxBatchBytes)) {
            bytes += queue.front().bytes.size();
            batch_.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        // Sending happens with no lock held, so queuing never waits for the network.
        lock.unlock();
        send_(batch_);
        batch_.clear();
        lock.lock();
    }
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
