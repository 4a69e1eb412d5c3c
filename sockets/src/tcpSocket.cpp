// SPDX-License-Identifier: MIT
// TcpSocket: connection lifecycle, address queries, listening and accepting, stream and packet transfer.
#include <lumoUtils/sockets.hpp>

#include "handleUse.hpp"
#include "loopThread.hpp"
#include "packetFrame.hpp"
#include "platform.hpp"

#include <algorithm>
#include <utility>

namespace lumoUtils {
namespace sockets {

namespace {

using detail::invalidHandle;

constexpr std::size_t receiveChunkSize = 256;
// Space for a whole frame is reserved ahead, but never more than this many times the bytes received so far: a peer
// announcing a huge length and sending little of it cannot pin that much per connection. Beyond it the buffer grows
// geometrically as bytes arrive, and its storage is reused for the next packets.
constexpr std::uint64_t reserveFactor = 4;
// Receive storage is kept between packets up to this size; one huge packet does not pin its memory for good.
constexpr std::size_t retainLimit = std::size_t(4) << 20;

} // namespace

TcpSocket::TcpSocket() : sock(invalidHandle), status(Inactive), terminating(false), workPending(false) {
    detail::startupForTcp();
    worker = std::thread(&TcpSocket::work, this);
}

TcpSocket::TcpSocket(Handle acceptedHandle) : TcpSocket() {
    sock = acceptedHandle;
    status = Connected;
}

TcpSocket::~TcpSocket() {
    {
        std::lock_guard<std::mutex> lock(condMutex);
        terminating = true;
        condVar.notify_all();
    }
    if (worker.joinable()) worker.join();
    close();
    // A receive loop that a close() from inside its own callback left behind has ended or is about to.
    if (callbackThread.joinable()) {
        if (callbackThread.get_id() == std::this_thread::get_id())
            callbackThread.detach();
        else
            callbackThread.join();
    }
}

LumoError TcpSocket::getLastError() {
    return detail::translateLastError();
}

LumoError TcpSocket::connect(std::uint32_t remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs) {
    if (remotePort == 0) return INVALID_PORT;
    if (remoteIP == 0xFFFFFFFFu || remoteIP == 0) return INVALID_IP;
    if (status != Inactive) return INVALID_USAGE;

    detail::clearLastError();
    const Handle handle = detail::openTcp();
    sock = handle;
    if (handle == invalidHandle) return getLastError();

    detail::setNonBlocking(handle, true);
    detail::clearLastError();
    if (detail::connectTo(handle, remoteIP, remotePort) != 0) {
        const LumoError error = getLastError();
        if (error != IN_PROGRESS) {
            closeSocket();
            return error;
        }
        if (detail::waitConnectFinished(handle, timeoutMs) <= 0) {
            closeSocket();
            return TIMEOUT;
        }
        int pending = 0;
        // A failing query leaves the outcome unknown; the connection is not trusted then.
        if (detail::pendingError(handle, pending) != 0 || pending != 0) {
            closeSocket();
            return CONNECTION_FAILED;
        }
    }
    detail::setNonBlocking(handle, false);
    // Bytes that an earlier connection of this object left unread belong to that connection, not to this one.
    buffer.clear();
    status = Connected;
    return SUCCESS;
}

LumoError TcpSocket::connectToIP(const std::string& remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs) {
    const std::uint32_t ip = convertIP(remoteIP);
    if (ip == 0xFFFFFFFFu) return INVALID_IP;
    return connect(ip, remotePort, timeoutMs);
}

LumoError TcpSocket::connectToHostname(const std::string& hostname, std::uint16_t remotePort, std::uint32_t timeoutMs) {
    const std::uint32_t ip = resolveHostname(hostname);
    if (ip == 0xFFFFFFFFu) return INVALID_IP;
    return connect(ip, remotePort, timeoutMs);
}

void TcpSocket::close() {
    const auto releaseCallbackThread = [this] {
        // From inside the packet callback the loop cannot wait for itself; it ends once the callback returns and
        // is joined by the next close(), receiveCallback() or the destructor.
        if (callbackThread.joinable() && callbackThread.get_id() != std::this_thread::get_id()) callbackThread.join();
    };
    if (status == Inactive) {
        releaseCallbackThread();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(condMutex);
        detail::retireHandle(sock, handleUsers, true);
    }
    if (listenThread.joinable()) listenThread.join();
    releaseCallbackThread();
    status = Inactive;
}

void TcpSocket::closeSocket() {
    std::lock_guard<std::mutex> lock(condMutex);
    detail::retireHandle(sock, handleUsers, false);
}

std::string TcpSocket::getLocalIP() const {
    const std::vector<std::uint32_t> addresses = detail::resolveAll(detail::hostName(), nullptr);
    return addresses.empty() ? std::string() : convertIP(addresses.front());
}

std::string TcpSocket::getPublicIP() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (status == Inactive) return std::string();
    const detail::HandleUse use(sock, condMutex, handleUsers);
    if (!detail::localAddress(use.handle(), ip, port)) return std::string();
    return convertIP(ip);
}

std::string TcpSocket::getRemoteIP() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (status == Inactive) return std::string();
    const detail::HandleUse use(sock, condMutex, handleUsers);
    if (!detail::peerAddress(use.handle(), ip, port)) return std::string();
    return convertIP(ip);
}

std::uint16_t TcpSocket::getLocalPort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (status == Inactive) return 0;
    const detail::HandleUse use(sock, condMutex, handleUsers);
    if (!detail::localAddress(use.handle(), ip, port)) return 0;
    return port;
}

std::uint16_t TcpSocket::getRemotePort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (status == Inactive) return 0;
    const detail::HandleUse use(sock, condMutex, handleUsers);
    if (!detail::peerAddress(use.handle(), ip, port)) return 0;
    return port;
}

std::vector<std::pair<std::string, std::string>> TcpSocket::enumerateLocalIPs() {
    const std::string name = detail::hostName();
    std::vector<std::pair<std::string, std::string>> result;
    if (name.empty()) return result;
    std::string official;
    const std::vector<std::uint32_t> addresses = detail::resolveAll(name, &official);
    if (official.empty()) official = name;
    result.reserve(addresses.size());
    for (const std::uint32_t ip : addresses)
        result.emplace_back(official, convertIP(ip));
    return result;
}

LumoError TcpSocket::listen(std::uint16_t listenPort, std::int32_t backlog, bool acceptMultiple,
                            ConnectionCallback connectionCallback) {
    if (listenPort == 0) return INVALID_PORT;
    if (backlog < 0) return WRONG_PARAMETERS;
    if (status != Inactive) return INVALID_USAGE;
    if (!connectionCallback) return WRONG_PARAMETERS;

    detail::clearLastError();
    const Handle handle = detail::openTcp();
    sock = handle;
    if (handle == invalidHandle) return getLastError();

    detail::clearLastError();
    bool ok = detail::setListenAddressOptions(handle) == 0;
    if (ok) {
        detail::clearLastError();
        ok = detail::bindAny(handle, listenPort) == 0;
    }
    if (ok) {
        detail::clearLastError();
        ok = detail::listenOn(handle, backlog) == 0;
    }
    if (!ok) {
        const LumoError error = getLastError();
        closeSocket();
        return error;
    }
    status = Listening;
    detail::storeLoopThread(listenThread, condMutex, &TcpSocket::listenFunc, this, handle, acceptMultiple,
                            std::move(connectionCallback));
    return SUCCESS;
}

void TcpSocket::listenFunc(Handle handle, bool acceptMultiple, ConnectionCallback connectionCallback) {
    detail::waitUntilStored(condMutex);
    for (;;) {
        Handle client;
        LumoError error = SUCCESS;
        {
            const detail::HandleUse use(sock, condMutex, handleUsers);
            // Once close() has retired the handle, accept on "no socket", which fails like the interrupted accept.
            detail::clearLastError();
            client = detail::acceptOn(use.handle() == handle ? handle : invalidHandle);
            if (client == invalidHandle) error = getLastError();
        }
        if (client == invalidHandle) {
            if (terminating) return;
            std::thread([callback = connectionCallback, error] { callback(nullptr, error); }).detach();
            closeSocket();
            return;
        }
        if (terminating) {
            // Nobody would own it: the object is being destroyed.
            detail::closeHandle(client);
            return;
        }
        TcpSocket* accepted = new TcpSocket(client);
        std::thread([callback = connectionCallback, accepted] { callback(accepted, SUCCESS); }).detach();
        if (!acceptMultiple || terminating) break;
    }
    if (!terminating) closeSocket();
}

LumoError TcpSocket::write(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    const detail::HandleUse use(sock, condMutex, handleUsers);
    detail::clearLastError();
    const std::int64_t sent = detail::sendAll(use.handle(), data, length);
    if (sent < 0) return getLastError();
    if (sent == 0) return NOT_CONNECTED;
    return SUCCESS;
}

LumoError TcpSocket::write(const std::vector<std::uint8_t>& data) {
    if (status != Connected) return NOT_READY;
    return write(data.data(), data.size());
}

LumoError TcpSocket::write(const std::string& data) {
    return write(data.data(), data.size());
}

LumoError TcpSocket::writePacket(const void* data, std::uint64_t length) {
    if (status != Connected) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    const std::vector<std::uint8_t> frame = detail::buildFrame(data, length);
    return write(frame.data(), frame.size());
}

LumoError TcpSocket::writePacket(const std::vector<std::uint8_t>& data) {
    if (status != Connected) return NOT_READY;
    return writePacket(data.data(), data.size());
}

LumoError TcpSocket::writePacket(const std::string& data) {
    return writePacket(data.data(), data.size());
}

LumoError TcpSocket::receivePacket(std::string& payload) {
    if (status != Connected) return NOT_READY;
    // Received bytes are appended to `buffer` in place, so its storage is reused from packet to packet; a failure
    // cuts them off again, which leaves `buffer` exactly as it was.
    const std::size_t kept = buffer.size();
    const auto fail = [this, kept](LumoError error) {
        buffer.resize(kept);
        return error;
    };
    bool examinePending = kept != 0;
    bool reserved = false;
    std::uint8_t chunk[receiveChunkSize];
    // One use for the whole call: the handle stays open until this receive is over, even if close() retires it.
    const detail::HandleUse use(sock, condMutex, handleUsers);
    for (;;) {
        if (!examinePending) {
            if (status != Connected) return fail(NOT_READY);
            std::int64_t received;
            for (;;) {
                detail::clearLastError();
                received = detail::receiveSome(use.handle(), chunk, sizeof(chunk));
                if (received >= 0) break;
                const LumoError error = getLastError();
                if (error != IN_PROGRESS) return fail(error);
            }
            if (received == 0) return fail(NOT_CONNECTED);
            // Only a frame that starts in a fresh chunk, with nothing pending, has its start marker checked.
            if (buffer.empty() && chunk[0] != detail::frameMarker) return UNKNOWN;
            buffer.insert(buffer.end(), chunk, chunk + received);
        }
        examinePending = false;
        std::uint64_t length = 0;
        if (detail::frameComplete(buffer, length)) {
            const auto size = static_cast<std::size_t>(length);
            payload.assign(reinterpret_cast<const char*>(buffer.data()) + detail::frameHeaderSize, size);
            // The end marker is skipped unexamined; what follows the frame stays for the next call.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size + detail::frameOverhead));
            if (buffer.capacity() > retainLimit) buffer.shrink_to_fit();
            return SUCCESS;
        }
        if (!reserved && buffer.size() >= detail::frameHeaderSize) {
            reserved = true;
            const std::uint64_t declared = (std::uint64_t(buffer[1]) << 24) | (std::uint64_t(buffer[2]) << 16) |
                                           (std::uint64_t(buffer[3]) << 8) | std::uint64_t(buffer[4]);
            buffer.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(declared + detail::frameOverhead, reserveFactor * buffer.size())));
        }
    }
}

LumoError TcpSocket::receivePacket(std::vector<std::uint8_t>& payload) {
    if (status != Connected) return NOT_READY;
    std::string received;
    const LumoError result = receivePacket(received);
    if (result == SUCCESS) payload.assign(received.begin(), received.end());
    return result;
}

} // namespace sockets
} // namespace lumoUtils
