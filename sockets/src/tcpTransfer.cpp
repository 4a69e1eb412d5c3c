// SPDX-License-Identifier: MIT
// TcpSocket: raw and packet writes, synchronous and queued, packet receiving and the receive callback loop.
#include "tcpState.hpp"

#include "frame.hpp"
#include "platform.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::ByteSpan;

namespace {

// Payloads up to this size are framed on the stack by writePacket().
constexpr std::size_t smallFrame = 256;

} // namespace

LumoError TcpSocket::Impl::send(const ByteSpan* parts, std::size_t count) {
    const detail::DescriptorRef descriptor = sock.get();
    if (!descriptor || descriptor->retired()) return NOT_READY;
    return sendOn(*descriptor, parts, count);
}

LumoError TcpSocket::Impl::sendOn(const detail::Descriptor& descriptor, const ByteSpan* parts, std::size_t count) {
    const detail::Descriptor::Call call(descriptor);
    if (descriptor.retired()) return NOT_READY;
    if (descriptor.broken()) return NOT_CONNECTED;
    const std::uint32_t timeout = sendTimeout;
    const std::lock_guard<std::mutex> lock(sendMutex);
    descriptor.useSendTimeout(timeout);
    detail::clearLastError();
    std::uint64_t sent = 0;
    const std::int64_t result = detail::sendGather(descriptor.handle(), parts, count, sent);
    if (result > 0) return SUCCESS;
    if (result == 0) return NOT_CONNECTED;
    const LumoError error = detail::translateLastError();
    if (timeout == 0 || (error != IN_PROGRESS && error != TIMEOUT)) return error;
    // A frame cut off leaves the peer waiting for bytes that will never come: the stream is of no further use.
    if (sent != 0) breakStream(descriptor);
    return TIMEOUT;
}

void TcpSocket::Impl::breakStream(const detail::Descriptor& descriptor) {
    broken = descriptor.id();
    descriptor.breakStream();
}

void TcpSocket::Impl::sendQueued(std::vector<detail::QueuedSend>& batch) {
    const detail::DescriptorRef descriptor = sock.get();
    if (!descriptor || descriptor->retired() || status != Connected) return;
    queuedParts.clear();
    for (const detail::QueuedSend& item : batch)
        if (item.owner == descriptor->id()) queuedParts.push_back(ByteSpan{item.bytes.data(), item.bytes.size()});
    if (queuedParts.empty()) return;
    // Failures of queued sends are reported to nobody. A peer that takes nothing for the send time-out will not
    // take the rest either: what is queued goes, and so does the connection.
    if (sendOn(*descriptor, queuedParts.data(), queuedParts.size()) == TIMEOUT) {
        breakStream(*descriptor);
        worker.discard();
    }
}

LumoError TcpSocket::write(const void* data, std::uint64_t length) {
    if (impl->status != Connected) return NOT_READY;
    const ByteSpan part{data, static_cast<std::size_t>(length)};
    return impl->send(&part, 1);
}

LumoError TcpSocket::write(const std::vector<std::uint8_t>& data) {
    if (impl->status != Connected) return NOT_READY;
    return write(data.data(), data.size());
}

LumoError TcpSocket::write(const std::string& data) {
    return write(data.data(), data.size());
}

LumoError TcpSocket::writePacket(const void* data, std::uint64_t length) {
    if (impl->status != Connected) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // A small frame is built on the stack and sent as one piece: copying a few bytes costs less than the system's
    // handling of three pieces.
    if (length <= smallFrame) {
        std::uint8_t frame[smallFrame + detail::frameOverhead];
        detail::encodeFrame(data, static_cast<std::size_t>(length), frame);
        // Only the filled part goes out: a 10-byte payload sends 10 + frameOverhead bytes, not the
        // whole array.
        const ByteSpan part{frame, static_cast<std::size_t>(length) + detail::frameOverhead};
        return impl->send(&part, 1);
    }
    // Header, payload and end marker in one gather call: the payload is not copied.
    std::uint8_t header[detail::frameHeaderSize];
    detail::encodeFrameHeader(length, header);
    const std::uint8_t marker = detail::frameMarker;
    // Payloads from 257 bytes on come here. The parts are in wire order and point at locals and
    // the caller's data, which must stay valid until send() returns.
    const ByteSpan parts[] = {{header, sizeof(header)}, {data, static_cast<std::size_t>(length)}, {&marker, 1}};
    return impl->send(parts, 3);
}

LumoError TcpSocket::writePacket(const std::vector<std::uint8_t>& data) {
    if (impl->status != Connected) return NOT_READY;
    return writePacket(data.data(), data.size());
}

LumoError TcpSocket::writePacket(const std::string& data) {
    return writePacket(data.data(), data.size());
}

detail::ReceiveLimits TcpSocket::Impl::limits() const {
    return detail::ReceiveLimits{maxPacketSize, receiveTimeout};
}

template <typename Payload> LumoError TcpSocket::Impl::receive(Payload& payload) {
    if (status != Connected) return NOT_READY;
    // A packet already received whole needs neither a system call nor the descriptor (whose lookup takes a lock).
    const std::uint64_t id = connection;
    if (id != 0 && broken != id && reader.takeWhole(id, payload, limits())) return SUCCESS;
    const detail::DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    return reader.receive(*descriptor, payload, limits());
}

LumoError TcpSocket::receivePacket(std::string& payload) {
    return impl->receive(payload);
}

LumoError TcpSocket::receivePacket(std::vector<std::uint8_t>& payload) {
    return impl->receive(payload);
}

LumoError TcpSocket::writeAsync(const void* data, std::uint64_t length) {
    const std::uint64_t owner = impl->connection;
    if (impl->status != Connected || owner == 0) return NOT_READY;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (length <= detail::SendWorker::smallRequest) {
        const auto size = static_cast<std::size_t>(length);
        return impl->worker.queueSmallRaw(owner, size, [bytes, size](std::uint8_t* into) {
            if (size != 0) std::memcpy(into, bytes, size);
        });
    }
    if (const LumoError fits = impl->worker.admits(length); fits != SUCCESS) return fits;
    return impl->worker.queueRaw(
        detail::QueuedSend{std::vector<std::uint8_t>(bytes, bytes + length), Endpoint(), owner});
}

LumoError TcpSocket::writeAsync(const std::vector<std::uint8_t>& data) {
    return writeAsync(data.data(), data.size());
}

LumoError TcpSocket::writeAsync(const std::string& data) {
    return writeAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const void* data, std::uint64_t length) {
    const std::uint64_t owner = impl->connection;
    if (impl->status != Connected || owner == 0) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // Framed at the call: the one copy of the payload is the frame the worker sends.
    if (length + detail::frameOverhead <= detail::SendWorker::smallRequest) {
        const auto size = static_cast<std::size_t>(length);
        return impl->worker.queueSmallPacket(owner, size + detail::frameOverhead, [data, size](std::uint8_t* into) {
            detail::encodeFrame(data, size, into);
        });
    }
    if (const LumoError fits = impl->worker.admits(length + detail::frameOverhead); fits != SUCCESS) return fits;
    return impl->worker.queuePacket(detail::QueuedSend{detail::buildFrame(data, length), Endpoint(), owner});
}

LumoError TcpSocket::writePacketAsync(const std::vector<std::uint8_t>& data) {
    return writePacketAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const std::string& data) {
    return writePacketAsync(data.data(), data.size());
}

namespace {

// One turn of a receive loop: what the receive gave, handed to the callback afterwards.
struct Received {
    std::vector<std::uint8_t> payload;
    LumoError result = UNKNOWN;
};

} // namespace

LumoError TcpSocket::receiveCallback(PacketCallback packetCallback) {
    if (impl->status != Connected) return NOT_READY;
    if (!packetCallback) return WRONG_PARAMETERS;
    const detail::DescriptorRef descriptor = impl->sock.get();
    if (!descriptor) return NOT_READY;
    // A loop of the other kind ends first, and from inside it this would wait for itself.
    if (impl->receiveWatch.isCurrent()) return INVALID_USAGE;
    impl->receiveWatch.finish(false);
    return detail::startReceiveLoop<Received>(
        impl->callbackThread, descriptor,
        [state = impl.get()](const detail::Descriptor& own, Received& received) {
            // Nothing may escape the loop's thread; a packet that cannot get its memory ends the stream.
            try {
                received.result = state->reader.receive(own, received.payload, state->limits());
            } catch (const std::bad_alloc&) {
                state->breakStream(own);
                received.payload.clear();
                received.result = OUT_OF_MEMORY;
            }
        },
        [this, callback = std::move(packetCallback)](Received& received) {
            callback(std::move(received.payload), this, received.result);
            return received.result == SUCCESS;
        });
}

void TcpSocket::setMaxPacketSize(std::uint64_t bytes) {
    impl->maxPacketSize = bytes;
}

void TcpSocket::setReceiveTimeout(std::uint32_t ms) {
    impl->receiveTimeout = ms;
}

void TcpSocket::setSendTimeout(std::uint32_t ms) {
    impl->sendTimeout = ms;
}

namespace {

// A socket option set at once on the object's connection, if it has one.
template <typename Set> void onConnection(const detail::DescriptorSlot& sock, SocketStatus status, Set set) {
    if (status != Connected) return;
    if (const detail::DescriptorRef descriptor = sock.get()) set(descriptor->handle());
}

} // namespace

void TcpSocket::setNoDelay(bool on) {
    impl->noDelay = on;
    onConnection(impl->sock, impl->status, [on](detail::Handle handle) { detail::setNoDelay(handle, on); });
}

void TcpSocket::setKeepAlive(bool on) {
    impl->keepAlive = on;
    onConnection(impl->sock, impl->status, [on](detail::Handle handle) { detail::setKeepAlive(handle, on); });
}

std::uint64_t TcpSocket::queuedBytes() const {
    return impl->worker.queuedBytes();
}

void TcpSocket::setSendQueueLimit(std::uint64_t bytes) {
    impl->worker.setLimit(bytes);
}

} // namespace sockets
} // namespace lumoUtils
