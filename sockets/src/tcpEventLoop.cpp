// SPDX-License-Identifier: MIT
// TcpSocket: the receive loop and the accept loop on an EventLoop.
#include "eventLoopState.hpp"
#include "tcpState.hpp"

#include "platform.hpp"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::Descriptor;
using detail::DescriptorRef;
using detail::invalidHandle;

LumoError TcpSocket::receiveCallback(PacketCallback packetCallback, EventLoop& loop) {
    if (impl->status != Connected) return NOT_READY;
    if (!packetCallback) return WRONG_PARAMETERS;
    DescriptorRef descriptor = impl->sock.get();
    if (!descriptor) return NOT_READY;
    // A previous loop, of either kind, ends first; from inside it this would wait for itself.
    if (impl->receiveWatch.isCurrent()) return INVALID_USAGE;
    if (const LumoError joined = impl->callbackThread.joinPrevious(); joined != SUCCESS) return joined;
    impl->receiveWatch.finish(false);
    // The same steps as the loop on a thread of its own, except that a receive stops when nothing has arrived.
    auto watch =
        loop.impl->core->watch(descriptor, [this, state = impl.get(), weak = std::weak_ptr<Descriptor>(descriptor),
                                            callback = std::move(packetCallback)]() {
            for (;;) {
                std::vector<std::uint8_t> payload;
                LumoError result = SUCCESS;
                {
                    // Held only while receiving, as the loop on a thread of its own holds it.
                    const DescriptorRef own = weak.lock();
                    if (!own) return false;
                    detail::ReceiveLimits limits = state->limits();
                    limits.now = true;
                    // Nothing may escape the loop's thread; a packet that cannot get its memory ends the stream.
                    try {
                        result = state->reader.receive(*own, payload, limits);
                    } catch (const std::bad_alloc&) {
                        state->breakStream(*own);
                        payload.clear();
                        result = OUT_OF_MEMORY;
                    }
                }
                if (result == IN_PROGRESS) return true;
                callback(std::move(payload), this, result);
                const DescriptorRef after = weak.lock();
                if (result != SUCCESS || !after || after->retired()) return false;
                // Nothing staged or kept: the poller tells when more arrives, which saves a receive that finds nothing.
                if (!state->reader.pending()) {
                    state->reader.releaseIdleStorage();
                    return true;
                }
            }
        });
    if (!watch) return NOT_READY;
    // Stored before it starts, so a callback that runs at once finds itself here.
    impl->receiveWatch.set(watch);
    if (!loop.impl->core->start(watch)) {
        impl->receiveWatch.set(nullptr);
        return NOT_READY;
    }
    return SUCCESS;
}

LumoError TcpSocket::listen(std::uint16_t listenPort, std::int32_t backlog, bool acceptMultiple,
                            ConnectionCallback connectionCallback, EventLoop& loop) {
    if (listenPort == 0) return INVALID_PORT;
    return listen(Endpoint::anyIPv4(listenPort), backlog, acceptMultiple, std::move(connectionCallback), loop);
}

LumoError TcpSocket::listen(const Endpoint& local, std::int32_t backlog, bool acceptMultiple,
                            ConnectionCallback connectionCallback, EventLoop& loop) {
    if (loop.impl->core->stopped()) return NOT_READY;
    DescriptorRef listening;
    if (const LumoError opened = impl->openListening(local, backlog, connectionCallback, listening); opened != SUCCESS)
        return opened;
    auto watch = loop.impl->core->watch(
        listening, [state = impl.get(), listening, acceptMultiple, callback = std::move(connectionCallback)]() {
            return state->acceptPending(listening, acceptMultiple, callback);
        });
    if (watch) impl->listenWatch.set(watch);
    if (!watch || !loop.impl->core->start(watch)) {
        impl->listenWatch.set(nullptr);
        impl->sock.retire(false);
        impl->status = Inactive;
        return NOT_READY;
    }
    return SUCCESS;
}

bool TcpSocket::Impl::acceptPending(const DescriptorRef& listening, bool acceptMultiple,
                                    const ConnectionCallback& callback) {
    for (;;) {
        // Once close() has retired the handle, accept on "no socket", which fails like the interrupted accept.
        detail::clearLastError();
        const bool retired = listening->retired();
        const detail::Handle client =
            retired ? detail::acceptOn(invalidHandle) : detail::acceptAvailable(listening->handle());
        if (client == invalidHandle) {
            const int code = detail::lastErrorCode();
            const LumoError error = detail::translateLastError();
            if (error == IN_PROGRESS && !retired) return true;
            if (terminating) return false;
            const detail::AcceptFailure kind =
                retired ? detail::AcceptFailure::FATAL : detail::classifyAcceptFailure(code);
            if (kind == detail::AcceptFailure::RETRY) continue;
            // A shortage of descriptors or memory: tried again when the loop comes back to this socket, which
            // stays ready, after a pause that holds up this loop thread only briefly.
            if (kind == detail::AcceptFailure::BACK_OFF) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return true;
            }
            // On a loop thread, which close() waits for: when close() returns, this call has returned as well.
            callback(nullptr, error);
            sock.retireIf(listening->id(), false);
            return false;
        }
        // A connection accepted during destruction is closed unreported.
        if (terminating) {
            detail::closeHandle(client);
            return false;
        }
        deliverAccepted(client, listening->family(), callback, false);
        if (!acceptMultiple || terminating) break;
    }
    // The listening socket closes, so further clients are refused; the status stays Listening until close().
    if (!terminating) sock.retireIf(listening->id(), false);
    return false;
}

} // namespace sockets
} // namespace lumoUtils
