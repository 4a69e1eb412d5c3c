// SPDX-License-Identifier: MIT
// TcpSocket: construction and destruction, connecting, closing, address queries, listening and accepting.
#include "tcpState.hpp"

#include "connectRace.hpp"
#include "endpointAccess.hpp"
#include "platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::Descriptor;
using detail::DescriptorRef;
using detail::EndpointAccess;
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
    if (impl->callbackThread.isCurrent() || impl->listenThread.isCurrent() || impl->receiveWatch.isCurrent() ||
        impl->listenWatch.isCurrent()) {
        std::fputs("lumoUtils::sockets::TcpSocket destroyed from inside its own callback\n", stderr);
        std::terminate();
    }
    impl->terminating = true;
    // Everything queued before destruction goes out while the connection is still up.
    impl->worker.stop();
    close();
    // A receive loop that a close() from inside its own callback left behind has ended or is about to.
    impl->callbackThread.joinUnlessCurrent();
    impl->receiveWatch.finish(false);
}

namespace {

// The time after which the next address is tried while earlier attempts are still under way.
constexpr std::uint32_t attemptStaggerMs = 250;

bool refusedRemote(const Endpoint& remote) {
    return remote.isWildcard() ||
           (remote.family() == AddressFamily::IPv4 && EndpointAccess::ipv4Number(remote) == 0xFFFFFFFFu);
}

} // namespace

LumoError TcpSocket::Impl::connectFirst(const std::vector<Endpoint>& addresses, std::uint32_t timeoutMs) {
    const detail::ConnectOutcome outcome = detail::connectFirst(addresses, timeoutMs, attemptStaggerMs);
    if (outcome.error != SUCCESS) return outcome.error;
    becomeConnected(std::make_shared<Descriptor>(outcome.handle, outcome.family));
    return SUCCESS;
}

LumoError TcpSocket::connect(std::uint32_t remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs) {
    if (remotePort == 0) return INVALID_PORT;
    if (remoteIP == 0xFFFFFFFFu || remoteIP == 0) return INVALID_IP;
    if (impl->status != Inactive) return INVALID_USAGE;
    return impl->connectFirst({EndpointAccess::fromIPv4Number(remoteIP, remotePort)}, timeoutMs);
}

LumoError TcpSocket::connect(const Endpoint& remote, std::uint32_t timeoutMs) {
    if (!remote.valid()) return INVALID_IP;
    if (remote.port() == 0) return INVALID_PORT;
    if (refusedRemote(remote)) return INVALID_IP;
    if (impl->status != Inactive) return INVALID_USAGE;
    return impl->connectFirst({remote}, timeoutMs);
}

LumoError TcpSocket::connectToHost(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
    if (port == 0) return INVALID_PORT;
    if (impl->status != Inactive) return INVALID_USAGE;
    std::vector<Endpoint> addresses;
    (void)resolve(host, port, addresses);
    addresses.erase(std::remove_if(addresses.begin(), addresses.end(), refusedRemote), addresses.end());
    if (addresses.empty()) return INVALID_IP;
    return impl->connectFirst(detail::interleaveFamilies(addresses), timeoutMs);
}

void TcpSocket::Impl::becomeConnected(DescriptorRef descriptor) {
    detail::setNoDelay(descriptor->handle(), noDelay);
    if (keepAlive) detail::setKeepAlive(descriptor->handle(), true);
    connection = descriptor->id();
    sock.set(std::move(descriptor));
    status = Connected;
}

void TcpSocket::Impl::copySettingsFrom(const Impl& listener) {
    maxPacketSize = listener.maxPacketSize.load();
    receiveTimeout = listener.receiveTimeout.load();
    sendTimeout = listener.sendTimeout.load();
    noDelay = listener.noDelay.load();
    keepAlive = listener.keepAlive.load();
    worker.setLimit(listener.worker.limit());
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
        impl->receiveWatch.finish(false);
        return;
    }
    // What is still queued belongs to this connection and goes with it.
    impl->connection = 0;
    impl->worker.discard();
    // Shutting down wakes an accept or receive blocked on another thread; the handle closes when its last user
    // lets go.
    impl->sock.retire(true);
    // The accept loop delivers the report of the accept that this ended before it ends, so that call has
    // returned too once this join does.
    impl->listenThread.joinUnlessCurrent();
    impl->listenWatch.finish(true);
    impl->callbackThread.joinUnlessCurrent();
    impl->receiveWatch.finish(true);
    impl->status = Inactive;
}

namespace {

// An address query on the object's current handle; the empty endpoint when there is none or the query fails.
template <typename Query> Endpoint queryEndpoint(SocketStatus status, const detail::DescriptorSlot& sock, Query query) {
    Endpoint endpoint;
    if (status == Inactive) return endpoint;
    const DescriptorRef descriptor = sock.get();
    if (!descriptor || !query(descriptor->handle(), endpoint)) return Endpoint();
    return endpoint;
}

} // namespace

std::string TcpSocket::getLocalIP() const {
    const std::vector<std::uint32_t> addresses = detail::resolveAll(detail::hostName(), nullptr);
    return addresses.empty() ? std::string() : convertIP(addresses.front());
}

std::string TcpSocket::getPublicIP() const {
    return getLocalEndpoint().address();
}

std::string TcpSocket::getRemoteIP() const {
    return getRemoteEndpoint().address();
}

std::uint16_t TcpSocket::getLocalPort() const {
    return getLocalEndpoint().port();
}

std::uint16_t TcpSocket::getRemotePort() const {
    return getRemoteEndpoint().port();
}

Endpoint TcpSocket::getLocalEndpoint() const {
    return queryEndpoint(impl->status, impl->sock, detail::localEndpoint);
}

Endpoint TcpSocket::getRemoteEndpoint() const {
    return queryEndpoint(impl->status, impl->sock, detail::peerEndpoint);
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
    return listen(Endpoint::anyIPv4(listenPort), backlog, acceptMultiple, std::move(connectionCallback));
}

LumoError TcpSocket::Impl::openListening(const Endpoint& local, std::int32_t backlog,
                                         const ConnectionCallback& callback, DescriptorRef& listening) {
    if (!local.valid()) return INVALID_IP;
    if (backlog < 0) return WRONG_PARAMETERS;
    if (status != Inactive) return INVALID_USAGE;
    if (!callback) return WRONG_PARAMETERS;

    detail::clearLastError();
    const detail::Handle handle = detail::openTcp(local.family());
    if (handle == invalidHandle) return detail::translateLastError();
    listening = std::make_shared<Descriptor>(handle, local.family());
    sock.set(listening);

    // The IPv6 wildcard takes IPv4 clients too where the system allows; a specific address only its own family.
    if (local.family() == AddressFamily::IPv6 && local.isWildcard()) (void)detail::setDualStack(handle, true);
    detail::clearLastError();
    bool ok = detail::setListenAddressOptions(handle) == 0;
    if (ok) {
        detail::clearLastError();
        ok = detail::bindTo(handle, local) == 0;
    }
    if (ok) {
        detail::clearLastError();
        ok = detail::listenOn(handle, backlog) == 0;
    }
    if (!ok) {
        const LumoError error = detail::translateLastError();
        sock.retire(false);
        listening.reset();
        return error;
    }
    status = Listening;
    return SUCCESS;
}

LumoError TcpSocket::listen(const Endpoint& local, std::int32_t backlog, bool acceptMultiple,
                            ConnectionCallback connectionCallback) {
    DescriptorRef listening;
    if (const LumoError opened = impl->openListening(local, backlog, connectionCallback, listening); opened != SUCCESS)
        return opened;
    if (!impl->listenThread.start(
            [state = impl.get(), listening, acceptMultiple, callback = std::move(connectionCallback)]() mutable {
                state->acceptLoop(listening, acceptMultiple, std::move(callback));
            })) {
        // No thread for the accept loop: as any failed listen, nothing is left open.
        impl->status = Inactive;
        impl->sock.retire(false);
        return OUT_OF_MEMORY;
    }
    return SUCCESS;
}

namespace {

// How long the accept loop waits out a shortage of descriptors or memory: from 5 ms, doubling, up to 1 s.
class Backoff {
public:
    void reset() { delay_ = first; }
    // Waits, in short steps so that close() is not held up; returns early once `stop` says so.
    template <typename Stop> void wait(Stop stop) {
        for (auto waited = std::chrono::milliseconds(0); waited < delay_ && !stop(); waited += step)
            std::this_thread::sleep_for(std::min(step, delay_ - waited));
        delay_ = std::min(delay_ * 2, longest);
    }

private:
    static constexpr std::chrono::milliseconds first{5};
    static constexpr std::chrono::milliseconds longest{1000};
    static constexpr std::chrono::milliseconds step{10};
    std::chrono::milliseconds delay_ = first;
};

} // namespace

void TcpSocket::Impl::acceptLoop(const DescriptorRef& listening, bool acceptMultiple, ConnectionCallback callback) {
    // Held only while accepting: a close() from the failure report releases the port before it returns.
    const std::weak_ptr<Descriptor> weak = listening;
    const std::uint64_t id = listening->id();
    const AddressFamily family = listening->family();
    Backoff backoff;
    for (;;) {
        detail::Handle client = invalidHandle;
        LumoError error = UNKNOWN;
        int code = 0;
        bool retired = true;
        {
            const DescriptorRef own = weak.lock();
            std::optional<Descriptor::Call> call;
            if (own) call.emplace(*own);
            retired = !own || own->retired();
            // Once close() has retired the handle, accept on "no socket", which fails like the interrupted accept.
            detail::clearLastError();
            client = detail::acceptOn(retired ? invalidHandle : own->handle());
            if (client == invalidHandle) {
                code = detail::lastErrorCode();
                error = detail::translateLastError();
                retired = !own || own->retired();
            }
        }
        if (client == invalidHandle) {
            if (terminating) return;
            const detail::AcceptFailure kind =
                retired ? detail::AcceptFailure::FATAL : detail::classifyAcceptFailure(code);
            if (kind == detail::AcceptFailure::RETRY) continue;
            if (kind == detail::AcceptFailure::BACK_OFF) {
                backoff.wait([&] {
                    const DescriptorRef own = weak.lock();
                    return terminating || !own || own->retired();
                });
                continue;
            }
            // On this thread, which close() joins: when close() returns, this call has returned as well.
            callback(nullptr, error);
            sock.retireIf(id, false);
            return;
        }
        backoff.reset();
        // A connection accepted during destruction is closed unreported.
        if (terminating) {
            detail::closeHandle(client);
            return;
        }
        deliverAccepted(client, family, callback);
        if (!acceptMultiple || terminating) break;
    }
    // The listening socket closes, so further clients are refused; the status stays Listening until close().
    if (!terminating) sock.retireIf(id, false);
}

void TcpSocket::Impl::deliverAccepted(detail::Handle client, AddressFamily family, const ConnectionCallback& callback,
                                      bool detached) {
    // Nothing may escape this thread: a connection whose object, threads or memory cannot be had is closed and
    // dropped, and the loop goes on.
    DescriptorRef handed;
    try {
        handed = std::make_shared<Descriptor>(client, family);
    } catch (...) {
        detail::closeHandle(client);
        return;
    }
    TcpSocket* accepted = nullptr;
    try {
        auto state = std::make_unique<Impl>();
        state->copySettingsFrom(*this);
        state->becomeConnected(std::move(handed));
        accepted = new TcpSocket(std::move(state));
        if (detached) std::thread([callback, accepted] { callback(accepted, SUCCESS); }).detach();
    } catch (...) {
        delete accepted;
        return;
    }
    if (!detached) callback(accepted, SUCCESS);
}

} // namespace sockets
} // namespace lumoUtils
