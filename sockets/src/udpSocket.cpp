// SPDX-License-Identifier: MIT
// UdpSocket: binding, datagrams, packets put together per sender, queued sends and the receive callback loop.
#include <lumoUtils/sockets.hpp>

#include "handleUse.hpp"
#include "loopThread.hpp"
#include "packetFrame.hpp"
#include "platform.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumoUtils {
namespace sockets {

namespace {

using detail::invalidHandle;

constexpr std::uint64_t datagramSize = 32768;
// One datagram plus room to spare, as every receive allocates.
constexpr std::size_t receiveBufferSize = datagramSize + 4;
constexpr int socketBufferRequest = 0x40000000;
// Space for a whole packet is reserved ahead, but never more than this many times the bytes its sender has
// actually sent: a 5-byte datagram announcing megabytes must not cost megabytes (from every sender that sends one).
constexpr std::uint64_t reserveFactor = 4;

} // namespace

UdpSocket::UdpSocket() : maxDatagramSize(datagramSize), sock(invalidHandle), terminating(false), workPending(false) {
    detail::startupForUdp();
    worker = std::thread(&UdpSocket::work, this);
}

UdpSocket::~UdpSocket() {
    {
        std::lock_guard<std::mutex> lock(condMutex);
        terminating = true;
        condVar.notify_all();
    }
    if (worker.joinable()) worker.join();
    {
        std::lock_guard<std::mutex> lock(condMutex);
        detail::retireHandle(sock, handleUsers, true);
    }
    if (callbackThread.joinable()) {
        if (callbackThread.get_id() == std::this_thread::get_id())
            callbackThread.detach();
        else
            callbackThread.join();
    }
}

LumoError UdpSocket::getLastError() {
    return detail::translateLastError();
}

LumoError UdpSocket::bind(std::uint16_t port) {
    if (sock != invalidHandle) return INVALID_USAGE;
    detail::clearLastError();
    const Handle handle = detail::openUdp();
    if (handle == invalidHandle) {
        const LumoError error = getLastError();
        close();
        return error;
    }
    sock = handle;
    detail::clearLastError();
    if (detail::bindAny(handle, port) != 0) {
        const LumoError error = getLastError();
        close();
        return error;
    }
    // Where the system caps the sizes the request simply gets less; the socket works either way.
    detail::setBufferSizes(handle, socketBufferRequest);
    return SUCCESS;
}

void UdpSocket::close() {
    {
        std::lock_guard<std::mutex> lock(condMutex);
        // The shutdown wakes a receive blocked on another thread, which closing alone does not do everywhere.
        detail::retireHandle(sock, handleUsers, true);
    }
    joinCallbackThread();
}

void UdpSocket::joinCallbackThread() {
    // From inside the callback the loop cannot wait for itself; it ends once the callback returns and is joined
    // by the next close(), receiveCallback() or the destructor.
    if (callbackThread.joinable() && callbackThread.get_id() != std::this_thread::get_id()) callbackThread.join();
}

std::uint16_t UdpSocket::getLocalPort() const {
    const detail::HandleUse use(sock, condMutex, handleUsers);
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (use.handle() == invalidHandle || !detail::localAddress(use.handle(), ip, port)) return 0;
    return port;
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    const detail::HandleUse use(sock, condMutex, handleUsers);
    const Handle handle = use.handle();
    if (handle == invalidHandle) return NOT_READY;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t offset = 0;
    do {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, maxDatagramSize));
        detail::clearLastError();
        if (detail::sendTo(handle, ip, port, bytes + offset, size) < 0) return getLastError();
        offset += size;
    } while (offset < length);
    return SUCCESS;
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (sock == invalidHandle) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    const std::vector<std::uint8_t> frame = detail::buildFrame(data, length);
    return write(ip, port, frame.data(), frame.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::receiveDatagram(std::uint8_t* datagram, std::size_t& size, std::string& senderIP,
                                     std::uint16_t& senderPort) {
    const detail::HandleUse use(sock, condMutex, handleUsers);
    const Handle handle = use.handle();
    if (handle == invalidHandle) return NOT_READY;
    for (;;) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        bool truncated = false;
        detail::clearLastError();
        const std::int64_t received =
            detail::receiveFrom(handle, datagram, static_cast<std::size_t>(maxDatagramSize), ip, port, truncated);
        const LumoError error = received < 0 ? getLastError() : SUCCESS;
        senderIP = convertIP(ip);
        senderPort = port;
        // Too long for one datagram of ours: never taken as its first 32768 bytes.
        if (truncated) return UNKNOWN;
        // close() on another thread woke this receive; the object is no longer bound.
        if (sock != handle) return NOT_READY;
        if (received < 0) {
            if (error == IN_PROGRESS) continue;
            return error;
        }
        if (received == 0) return NOT_CONNECTED;
        size = static_cast<std::size_t>(received);
        return SUCCESS;
    }
}

LumoError UdpSocket::receivePacket(std::string& payload, std::string& senderIP, std::uint16_t& senderPort) {
    if (sock == invalidHandle) return NOT_READY;
    // One receive buffer per call, left uninitialised: only the received bytes are ever read.
    const std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[receiveBufferSize]);
    for (;;) {
        std::size_t size = 0;
        if (const LumoError error = receiveDatagram(datagram.get(), size, senderIP, senderPort); error != SUCCESS)
            return error;
        const auto key = std::make_pair(senderIP, senderPort);
        // Nothing can fail from here on, so the sender's entry is worked on in place.
        auto entry = senderBuffers.find(key);
        if (entry == senderBuffers.end()) {
            if (datagram[0] != detail::frameMarker) return UNKNOWN;
            entry = senderBuffers.emplace(key, std::vector<std::uint8_t>()).first;
        }
        std::vector<std::uint8_t>& working = entry->second;
        const bool headerWasMissing = working.size() < detail::frameHeaderSize;
        working.insert(working.end(), datagram.get(), datagram.get() + size);
        if (headerWasMissing && working.size() >= detail::frameHeaderSize) {
            // Room for the whole packet at once instead of regrowing with every datagram, within reserveFactor.
            const std::uint64_t declared = (std::uint64_t(working[1]) << 24) | (std::uint64_t(working[2]) << 16) |
                                           (std::uint64_t(working[3]) << 8) | std::uint64_t(working[4]);
            working.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(declared + detail::frameOverhead, reserveFactor * working.size())));
        }
        std::uint64_t length = 0;
        if (detail::frameComplete(working, length)) {
            std::vector<std::uint8_t> rest;
            detail::takeFrame(working, length, payload, rest);
            // Empty entries are dropped, so stray senders leave nothing behind.
            if (rest.empty())
                senderBuffers.erase(entry);
            else
                working = std::move(rest);
            return SUCCESS;
        }
    }
}

LumoError UdpSocket::receivePacket(std::vector<std::uint8_t>& payload, std::string& senderIP,
                                   std::uint16_t& senderPort) {
    if (sock == invalidHandle) return NOT_READY;
    std::string received;
    const LumoError result = receivePacket(received, senderIP, senderPort);
    if (result == SUCCESS) payload.assign(received.begin(), received.end());
    return result;
}

namespace {

// Appends one request (holding the caller's only copy of the data) and wakes the worker. The queue mutex is
// released before condMutex is taken: no two of the object's mutexes are ever held at once.
template <typename Request>
void enqueue(std::mutex& queueMutex, std::deque<Request>& queue, Request&& request, std::mutex& condMutex,
             bool& workPending, std::condition_variable& condVar) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(request));
    }
    std::lock_guard<std::mutex> lock(condMutex);
    workPending = true;
    condVar.notify_all();
}

std::vector<std::uint8_t> copyBytes(const void* data, std::uint64_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (sock == invalidHandle) return NOT_READY;
    enqueue(writeAsyncMutex, writeAsyncQueue, SendRequest{copyBytes(data, length), ip, port}, condMutex, workPending,
            condVar);
    return SUCCESS;
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (sock == invalidHandle) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    enqueue(writePacketAsyncMutex, writePacketAsyncQueue, SendRequest{copyBytes(data, length), ip, port}, condMutex,
            workPending, condVar);
    return SUCCESS;
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

void UdpSocket::work() {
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
                SendRequest request = std::move(writePacketAsyncQueue.front());
                writePacketAsyncQueue.pop_front();
                lock.unlock();
                (void)writePacket(request.ip, request.port, request.bytes);
                lock.lock();
            }
        }
        {
            std::unique_lock<std::mutex> lock(writeAsyncMutex);
            while (!writeAsyncQueue.empty()) {
                SendRequest request = std::move(writeAsyncQueue.front());
                writeAsyncQueue.pop_front();
                lock.unlock();
                (void)write(request.ip, request.port, request.bytes);
                lock.lock();
            }
        }
    }
}

LumoError UdpSocket::receiveCallback(PacketCallback packetCallback) {
    if (!packetCallback) return WRONG_PARAMETERS;
    if (const LumoError joined = detail::joinPreviousLoop(callbackThread); joined != SUCCESS) return joined;
    detail::storeLoopThread(callbackThread, condMutex, &UdpSocket::receiveLoop, this, std::move(packetCallback));
    return SUCCESS;
}

void UdpSocket::receiveLoop(PacketCallback packetCallback) {
    detail::waitUntilStored(condMutex);
    for (;;) {
        if (sock == invalidHandle) return;
        std::vector<std::uint8_t> payload;
        std::string senderIP;
        std::uint16_t senderPort = 0;
        const LumoError result = receivePacket(payload, senderIP, senderPort);
        packetCallback(std::move(payload), std::move(senderIP), senderPort, result);
        if (result != SUCCESS) return;
    }
}

} // namespace sockets
} // namespace lumoUtils
