// SPDX-License-Identifier: MIT
// TcpSocket: construction and destruction, connecting, closing, address queries, listening and accepting.
#include "tcpState.hpp"

#include "platform.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::Descriptor;
using detail::DescriptorRef;
using detail::invalidHandle;

TcpSocket::Impl::Impl()
    : worker([this](std::vector<detail::QueuedSend>& batch) { sendQueued(batch); }, detail::maxGatherParts(), true) {}

TcpSocket::TcpSocket() : impl(nullptr) {
    detail::startupForTcp();
    impl = std::make_unique<Impl>();
}

TcpSocket::TcpSocket(std::unique_ptr<Impl> state) : impl(std::move(state)) {}

TcpSocket::~TcpSocket() {
    // Joining its own thread would wait forever, and not joining it would leave the loop running on freed memory.
    if (impl->callbackThread.isCurrent() || impl->listenThread.isCurrent()) {
        std::fputs("lumoUtils::sockets::TcpSocket destroyed from inside its own callback\n", stderr);
        std::terminate();
    }
    impl->terminating = true;
    // Everything queued before destruction goes out while the connection is still up.
    impl->worker.stop();
    close();
    // A receive loop that a close() from inside its own callback left behind has ended or is about to.
    impl->callbackThread.joinUnlessCurrent();
}

LumoError TcpSocket::connect(std::uint32_t remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs) {
    if (remotePort == 0) return INVALID_PORT;
    if (remoteIP == 0xFFFFFFFFu || remoteIP == 0) return INVALID_IP;
    if (impl->status != Inactive) return INVALID_USAGE;

    detail::clearLastError();
    const detail::Handle handle = detail::openTcp();
    if (handle == invalidHandle) return detail::translateLastError();
    impl->sock.set(std::make_shared<Descriptor>(handle));

    detail::setNonBlocking(handle, true);
    detail::clearLastError();
    if (detail::connectTo(handle, remoteIP, remotePort) != 0) {
        const LumoError error = detail::translateLastError();
        if (error != IN_PROGRESS) {
            impl->sock.retire(false);
            return error;
        }
        if (detail::waitConnectFinished(handle, timeoutMs) <= 0) {
            impl->sock.retire(false);
            return TIMEOUT;
        }
        int pending = 0;
        // A failing query leaves the outcome unknown; the connection is not trusted then.
        if (detail::pendingError(handle, pending) != 0 || pending != 0) {
            impl->sock.retire(false);
            return CONNECTION_FAILED;
        }
    }
    detail::setNonBlocking(handle, false);
    impl->status = Connected;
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
    if (impl->status == Inactive) {
        impl->callbackThread.joinUnlessCurrent();
        return;
    }
    // Shutting down wakes an accept or receive blocked on another thread; the handle closes when its last user
    // lets go.
    impl->sock.retire(true);
    // The accept loop delivers the report of the accept that this ended before it ends, so that call has
    // returned too once this join does.
    impl->listenThread.joinUnlessCurrent();
    impl->callbackThread.joinUnlessCurrent();
    impl->status = Inactive;
}

namespace {

// An address query on the object's current handle; false when there is none or the query fails.
template <typename Query>
bool queryAddress(const detail::DescriptorSlot& sock, Query query, std::uint32_t& ip, std::uint16_t& port) {
    const DescriptorRef descriptor = sock.get();
    return descriptor && query(descriptor->handle(), ip, port);
}

} // namespace

std::string TcpSocket::getLocalIP() const {
    const std::vector<std::uint32_t> addresses = detail::resolveAll(detail::hostName(), nullptr);
    return addresses.empty() ? std::string() : convertIP(addresses.front());
}

std::string TcpSocket::getPublicIP() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (impl->status == Inactive || !queryAddress(impl->sock, detail::localAddress, ip, port)) return std::string();
    return convertIP(ip);
}

std::string TcpSocket::getRemoteIP() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (impl->status == Inactive || !queryAddress(impl->sock, detail::peerAddress, ip, port)) return std::string();
    return convertIP(ip);
}

std::uint16_t TcpSocket::getLocalPort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (impl->status == Inactive || !queryAddress(impl->sock, detail::localAddress, ip, port)) return 0;
    return port;
}

std::uint16_t TcpSocket::getRemotePort() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (impl->status == Inactive || !queryAddress(impl->sock, detail::peerAddress, ip, port)) return 0;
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
    if (impl->status != Inactive) return INVALID_USAGE;
    if (!connectionCallback) return WRONG_PARAMETERS;

    detail::clearLastError();
    const detail::Handle handle = detail::openTcp();
    if (handle == invalidHandle) return detail::translateLastError();
    const DescriptorRef listening = std::make_shared<Descriptor>(handle);
    impl->sock.set(listening);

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
        const LumoError error = detail::translateLastError();
        impl->sock.retire(false);
        return error;
    }
    impl->status = Listening;
    impl->listenThread.start(
        [state = impl.get(), listening, acceptMultiple, callback = std::move(connectionCallback)]() mutable {
            state->acceptLoop(listening, acceptMultiple, std::move(callback));
        });
    return SUCCESS;
}

void TcpSocket::Impl::acceptLoop(const DescriptorRef& listening, bool acceptMultiple, ConnectionCallback callback) {
    for (;;) {
        // Once close() has retired the handle, accept on "no socket", which fails like the interrupted accept.
        detail::clearLastError();
        const detail::Handle client = detail::acceptOn(listening->retired() ? invalidHandle : listening->handle());
        if (client == invalidHandle) {
            const LumoError error = detail::translateLastError();
            if (terminating) return;
            // On this thread, which close() joins: when close() returns, this call has returned as well.
            callback(nullptr, error);
            sock.retireIf(listening.get(), false);
            return;
        }
        // Owned at once, so a connection nobody will be told of is closed when this goes out of scope.
        DescriptorRef connection = std::make_shared<Descriptor>(client);
        if (terminating) return;
        auto state = std::make_unique<Impl>();
        state->sock.set(std::move(connection));
        state->status = Connected;
        TcpSocket* accepted = new TcpSocket(std::move(state));
        std::thread([callback, accepted] { callback(accepted, SUCCESS); }).detach();
        if (!acceptMultiple || terminating) break;
    }
    // The listening socket closes, so further clients are refused; the status stays Listening until close().
    if (!terminating) sock.retireIf(listening.get(), false);
}

} // namespace sockets
} // namespace lumoUtils
