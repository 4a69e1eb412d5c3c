// SPDX-License-Identifier: MIT
// What a TcpSocket holds, shared by the lifecycle and listening file and the transfer file.
#pragma once

#include <lumoUtils/sockets.hpp>

#include "descriptor.hpp"
#include "hidden.hpp"
#include "loopCore.hpp"
#include "loopThread.hpp"
#include "sendWorker.hpp"
#include "streamReader.hpp"

#include <atomic>
#include <mutex>

namespace lumoUtils {
namespace sockets {

struct LUMO_SOCKETS_HIDDEN TcpSocket::Impl {
    Impl();

    // Sends `parts` as one write on the current connection; frames and writes of several threads never interleave.
    LumoError send(const detail::ByteSpan* parts, std::size_t count);
    LumoError sendOn(const detail::Descriptor& descriptor, const detail::ByteSpan* parts, std::size_t count);
    // Everything the worker took from one queue, in one gather call per batch; only what was queued for the
    // current connection, and only while it is up.
    void sendQueued(std::vector<detail::QueuedSend>& batch);
    // One packet from the current connection into `payload` (a string or a byte vector), replaced only on SUCCESS.
    template <typename Payload> LumoError receive(Payload& payload);
    // Connects to the first of `addresses` that answers (see connectFirst()); Inactive and no socket on failure.
    LumoError connectFirst(const std::vector<Endpoint>& addresses, std::uint32_t timeoutMs);
    detail::ReceiveLimits limits() const;
    void acceptLoop(const detail::DescriptorRef& listening, bool acceptMultiple, ConnectionCallback callback);
    // Takes one accepted handle into a new object handed to `callback`; drops it when the object or its threads
    // cannot be had.
    // `detached`: on a thread of its own; otherwise on the calling thread (an EventLoop's).
    void deliverAccepted(detail::Handle client, AddressFamily family, const ConnectionCallback& callback,
                         bool detached = true);
    // One turn of the accept loop on an EventLoop: accepts what is pending; false when the loop has ended.
    bool acceptPending(const detail::DescriptorRef& listening, bool acceptMultiple, const ConnectionCallback& callback);
    // listen()'s checks, then the listening socket; Listening on SUCCESS, else Inactive with no socket.
    LumoError openListening(const Endpoint& local, std::int32_t backlog, const ConnectionCallback& callback,
                            detail::DescriptorRef& listening);
    // Makes `descriptor` this object's connection, with its socket options.
    void becomeConnected(detail::DescriptorRef descriptor);
    void copySettingsFrom(const Impl& listener);
    // Shuts the connection's stream down for good (see Descriptor::breakStream()) and notes it for the receives.
    void breakStream(const detail::Descriptor& descriptor);

    detail::DescriptorSlot sock;
    std::atomic<SocketStatus> status{Inactive};
    // The id of the descriptor of the current connection (0: none); what is queued belongs to it.
    std::atomic<std::uint64_t> connection{0};
    // The id of a connection whose stream was broken off by a send; receives on it take nothing more.
    std::atomic<std::uint64_t> broken{0};
    // Set once, by the destructor: silences the accept loop.
    std::atomic<bool> terminating{false};
    // Settings, each read at the start of the operation it governs.
    std::atomic<std::uint64_t> maxPacketSize{0};
    std::atomic<std::uint32_t> receiveTimeout{0};
    std::atomic<std::uint32_t> sendTimeout{0};
    std::atomic<bool> noDelay{true};
    std::atomic<bool> keepAlive{false};
    // Held for the whole of one write, so another thread's bytes cannot come between the pieces of a frame.
    std::mutex sendMutex;
    detail::StreamReader reader;
    // The worker thread's own: the pieces of the batch it sends.
    std::vector<detail::ByteSpan> queuedParts;
    detail::LoopThread listenThread;
    detail::LoopThread callbackThread;
    // The accept loop and the receive loop when they run on an EventLoop.
    detail::WatchSlot listenWatch;
    detail::WatchSlot receiveWatch;
    // Last: its thread uses the members above.
    detail::SendWorker worker;
};

} // namespace sockets
} // namespace lumoUtils
