// SPDX-License-Identifier: MIT
// The background sender of every socket object.
#include "sendWorker.hpp"

#include <system_error>
#include <utility>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// A batch grows past its first item only up to about this many bytes, so one gather call stays a modest write.
constexpr std::size_t maxBatchBytes = std::size_t(1) << 20;

std::uint64_t bytesOf(const std::deque<QueuedSend>& queue) {
    std::uint64_t total = 0;
    for (const QueuedSend& item : queue)
        total += item.bytes.size();
    return total;
}

} // namespace

SendWorker::SendWorker(Send send, std::size_t maxBatchItems, bool joinSmall)
    : send_(std::move(send)), maxBatchItems_(maxBatchItems == 0 ? 1 : maxBatchItems), joinSmall_(joinSmall) {}

SendWorker::~SendWorker() {
    stop();
}

LumoError SendWorker::queuePacket(QueuedSend item) {
    return queue(packets_, std::move(item));
}

LumoError SendWorker::queueRaw(QueuedSend item) {
    return queue(raw_, std::move(item));
}

LumoError SendWorker::admit(std::uint64_t size) const {
    const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
    if (limit == 0) return SUCCESS;
    if (size > limit) return WRONG_PARAMETERS;
    return queued_.load(std::memory_order_relaxed) + size > limit ? IN_PROGRESS : SUCCESS;
}

LumoError SendWorker::queue(std::deque<QueuedSend>& queue, QueuedSend item) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const LumoError admitted = admit(item.bytes.size()); admitted != SUCCESS) return admitted;
    queued_.fetch_add(item.bytes.size(), std::memory_order_relaxed);
    queue.push_back(std::move(item));
    if (!startOrWake()) {
        queued_.fetch_sub(queue.back().bytes.size(), std::memory_order_relaxed);
        queue.pop_back();
        return OUT_OF_MEMORY;
    }
    return SUCCESS;
}

bool SendWorker::startOrWake() {
    if (thread_.joinable()) {
        wake_.notify_one();
        return true;
    }
    if (stopping_) return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SendWorker::discard() {
    std::deque<QueuedSend> packets;
    std::deque<QueuedSend> raw;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        packets.swap(packets_);
        raw.swap(raw_);
        queued_.fetch_sub(bytesOf(packets) + bytesOf(raw), std::memory_order_relaxed);
    }
    // Released outside the lock: freeing a long queue takes a while.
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
    // Nothing may escape this thread: a batch that cannot grow goes as it is, and a send that cannot get its
    // memory drops its batch, as a failed send does.
    while (!queue.empty()) {
        std::uint64_t bytes = 0;
        try {
            while (!queue.empty() && batch_.size() < maxBatchItems_ && (batch_.empty() || bytes < maxBatchBytes)) {
                batch_.push_back(std::move(queue.front()));
                bytes += batch_.back().bytes.size();
                queue.pop_front();
            }
        } catch (...) {
            if (batch_.empty()) {
                queued_.fetch_sub(queue.front().bytes.size(), std::memory_order_relaxed);
                queue.pop_front();
                continue;
            }
        }
        // Sending happens with no lock held, so queuing never waits for the network.
        lock.unlock();
        try {
            send_(batch_);
        } catch (...) {
        }
        batch_.clear();
        queued_.fetch_sub(bytes, std::memory_order_relaxed);
        lock.lock();
    }
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
