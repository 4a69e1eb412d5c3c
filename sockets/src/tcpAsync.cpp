// SPDX-License-Identifier: MIT
// TcpSocket: queued sends with the worker thread, and the receive callback loop.
#include <lumoUtils/sockets.hpp>

#include "handleUse.hpp"
#include "loopThread.hpp"
#include "packetFrame.hpp"
#include "platform.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace lumoUtils {
namespace sockets {

namespace {

// Appends one item (the caller's only copy of the data) and wakes the worker. The queue mutex is released before
// condMutex is taken: no two of the object's mutexes are ever held at once.
template <typename Item>
void enqueue(std::mutex& queueMutex, std::deque<Item>& queue, Item&& item, std::mutex& condMutex, bool& workPending,
             std::condition_variable& condVar) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(item));
    }
    // The flag is set after the item is in the queue, so a worker that sees it finds the item
    // there. Holding condMutex keeps the notify from falling between the worker's test of
    // workPending and its wait, where it would be lost.
    std::lock_guard<std::mutex> lock(condMutex);
    workPending = true;
    condVar.notify_all();
}

std::vector<std::uint8_t> copyBytes(const void* data, std::uint64_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace

LumoError TcpSocket::writeAsync(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    // The bytes are copied before the call returns, so the caller may reuse or free the buffer at
    // once.
    enqueue(writeAsyncMutex, writeAsyncQueue, copyBytes(data, length), condMutex, workPending, condVar);
    return SUCCESS;
}

LumoError TcpSocket::writeAsync(const std::vector<std::uint8_t>& data) {
    if (status != Connected) return NOT_READY;
    // The explicit copy gives enqueue an rvalue: a const lvalue would deduce Item as a reference
    // type, which does not match the queue's element type.
    enqueue(writeAsyncMutex, writeAsyncQueue, std::vector<std::uint8_t>(data), condMutex, workPending, condVar);
    return SUCCESS;
}

LumoError TcpSocket::writeAsync(const std::string& data) {
    return writeAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    // Checked at the call because the worker discards the result of writePacket(), so the caller
    // would not hear of an oversized payload later.
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    enqueue(writePacketAsyncMutex, writePacketAsyncQueue, copyBytes(data, length), condMutex, workPending, condVar);
    return SUCCESS;
}

LumoError TcpSocket::writePacketAsync(const std::vector<std::uint8_t>& data) {
    return writePacketAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const std::string& data) {
    return writePacketAsync(data.data(), data.size());
}

// Each round sleeps until there is work, then empties the packet queue and after it the raw queue.
// Order holds within a queue but not between the two: raw bytes queued before a packet can leave
// after it.
void TcpSocket::work() {
    bool last = false;
    while (!last) {
        {
            std::unique_lock<std::mutex> lock(condMutex);
            // Termination skips the wait, but this last round still drains both queues.
            if (terminating)
                last = true;
            else if (!workPending)
                condVar.wait(lock);
            // Cleared before draining, so an item added meanwhile sets it again and the next round
            // does not sleep. A spurious wakeup merely costs a pass over empty queues.
            workPending = false;
        }
        {
            std::unique_lock<std::mutex> lock(writePacketAsyncMutex);
            while (!writePacketAsyncQueue.empty()) {
                std::vector<std::uint8_t> payload = std::move(writePacketAsyncQueue.front());
                writePacketAsyncQueue.pop_front();
                // Unlocked during the send, so callers can keep queueing while it blocks.
                lock.unlock();
                (void)writePacket(payload);
                lock.lock();
            }
        }
        {
            std::unique_lock<std::mutex> lock(writeAsyncMutex);
            while (!writeAsyncQueue.empty()) {
                std::vector<std::uint8_t> data = std::move(writeAsyncQueue.front());
                writeAsyncQueue.pop_front();
                lock.unlock();
                if (status == Connected) {
                    const detail::HandleUse use(sock, condMutex, handleUsers);
                    detail::clearLastError();
                    if (detail::sendAll(use.handle(), data.data(), data.size()) < 0) (void)getLastError();
                }
                lock.lock();
            }
        }
    }
}

LumoError TcpSocket::receiveCallback(PacketCallback packetCallback) {
    if (status != Connected) return NOT_READY;
    if (!packetCallback) return WRONG_PARAMETERS;
    if (const LumoError joined = detail::joinPreviousLoop(callbackThread); joined != SUCCESS) return joined;
    detail::storeLoopThread(callbackThread, condMutex, &TcpSocket::receiveLoop, this, std::move(packetCallback));
    return SUCCESS;
}

// Delivers one packet per round. A failed receive is reported once, with its error, and ends the
// loop; an invalid handle at the start of a round ends it without a callback.
void TcpSocket::receiveLoop(PacketCallback packetCallback) {
    detail::waitUntilStored(condMutex);
    for (;;) {
        if (sock == detail::invalidHandle) return;
        std::vector<std::uint8_t> payload;
        const LumoError result = receivePacket(payload);
        packetCallback(std::move(payload), this, result);
        if (result != SUCCESS) return;
    }
}

} // namespace sockets
} // namespace lumoUtils
