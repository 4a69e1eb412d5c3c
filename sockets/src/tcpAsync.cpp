// TcpSocket: queued sends with the worker thread, and the receive callback loop.
#include <lumoUtils/sockets.hpp>

#include "handleUse.hpp"
#include "packetFrame.hpp"
#include "platform.hpp"

#include <utility>

namespace lumoUtils {
namespace sockets {

LumoError TcpSocket::writeAsync(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return writeAsync(std::vector<std::uint8_t>(bytes, bytes + length));
}

LumoError TcpSocket::writeAsync(const std::vector<std::uint8_t>& data) {
    if (status != Connected) return NOT_READY;
    {
        std::lock_guard<std::mutex> lock(writeAsyncMutex);
        writeAsyncQueue.push_back(data);
    }
    std::lock_guard<std::mutex> lock(condMutex);
    workPending = true;
    condVar.notify_all();
    return SUCCESS;
}

LumoError TcpSocket::writeAsync(const std::string& data) {
    return writeAsync(std::vector<std::uint8_t>(data.begin(), data.end()));
}

LumoError TcpSocket::writePacketAsync(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return writePacketAsync(std::vector<std::uint8_t>(bytes, bytes + length));
}

LumoError TcpSocket::writePacketAsync(const std::vector<std::uint8_t>& data) {
    if (status != Connected) return NOT_READY;
    if (!detail::framePayloadFits(data.size())) return WRONG_PARAMETERS;
    {
        std::lock_guard<std::mutex> lock(writePacketAsyncMutex);
        writePacketAsyncQueue.push_back(data);
    }
    std::lock_guard<std::mutex> lock(condMutex);
    workPending = true;
    condVar.notify_all();
    return SUCCESS;
}

LumoError TcpSocket::writePacketAsync(const std::string& data) {
    return writePacketAsync(std::vector<std::uint8_t>(data.begin(), data.end()));
}

void TcpSocket::work() {
    bool last = false;
    while (!last) {
        {
            std::unique_lock<std::mutex> lock(condMutex);
            if (terminating)
                last = true;
            else if (!workPending)
                condVar.wait(lock);
            workPending = false;
        }
        {
            std::unique_lock<std::mutex> lock(writePacketAsyncMutex);
            while (!writePacketAsyncQueue.empty()) {
                std::vector<std::uint8_t> payload = std::move(writePacketAsyncQueue.front());
                writePacketAsyncQueue.pop_front();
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
    if (callbackThread.joinable()) {
        if (callbackThread.get_id() == std::this_thread::get_id()) return INVALID_USAGE;
        callbackThread.join();
    }
    callbackThread = std::thread(&TcpSocket::receiveLoop, this, std::move(packetCallback));
    return SUCCESS;
}

void TcpSocket::receiveLoop(PacketCallback packetCallback) {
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
