// SPDX-License-Identifier: MIT
// What a TcpSocket holds, shared by the lifecycle and listening file and the transfer file.
#pragma once

#include <lumoUtils/sockets.hpp>

#include "descriptor.hpp"
#include "hidden.hpp"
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
    // Everything the worker took from one queue, in one gather call per batch; dropped unless Connected.
    void sendQueued(std::vector<detail::QueuedSend>& batch);
    // One packet from the current connection into `payload` (a string or a byte vector), replaced only on SUCCESS.
    template <typename Payload> LumoError receive(Payload& payload);
    // Connects to the first of `addresses` that answers (see connectFirst()); Inactive and no socket on failure.
    LumoError connectFirst(const std::vector<Endpoint>& addresses, std::uint32_t timeoutMs);
    void acceptLoop(const detail::DescriptorRef& listening, bool acceptMultiple, ConnectionCallback callback);

    detail::DescriptorSlot sock;
    std::atomic<SocketStatus> status{Inactive};
    // Set once, by the destructor: silences the accept loop.
    std::atomic<bool> terminating{false};
    // Held for the whole of one write, so another thread's bytes cannot come between the pieces of a frame.
    std::mutex sendMutex;
    detail::StreamReader reader;
    detail::LoopThread listenThread;
    detail::LoopThread callbackThread;
    // Last: its thread uses the members above.
    detail::SendWorker worker;
};

} // namespace sockets
} // namespace lumoUtils
