// SPDX-License-Identifier: MIT
// TcpSocket: raw and packet writes, synchronous and queued, packet receiving and the receive callback loop.
#include "tcpState.hpp"

#include "frame.hpp"
#include "platform.hpp"

#include <cstring>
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
    const std::lock_guard<std::mutex> lock(sendMutex);
    detail::clearLastError();
    const std::int64_t sent = detail::sendGather(descriptor->handle(), parts, count);
    if (sent < 0) return detail::translateLastError();
    if (sent == 0) return NOT_CONNECTED;
    return SUCCESS;
}

void TcpSocket::Impl::sendQueued(std::vector<detail::QueuedSend>& batch) {
    if (status != Connected) return;
    std::vector<ByteSpan> parts;
    parts.reserve(batch.size());
    for (const detail::QueuedSend& item : batch)
        parts.push_back(ByteSpan{item.bytes.data(), item.bytes.size()});
    // Failures of queued sends are reported to nobody.
    (void)send(parts.data(), parts.size());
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
        const ByteSpan part{frame, static_cast<std::size_t>(length) + detail::frameOverhead};
        return impl->send(&part, 1);
    }
    // Header, payload and end marker in one gather call: the payload is not copied.
    std::uint8_t header[detail::frameHeaderSize];
    detail::encodeFrameHeader(length, header);
    const std::uint8_t marker = detail::frameMarker;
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

template <typename Payload> LumoError TcpSocket::Impl::receive(Payload& payload) {
    if (status != Connected) return NOT_READY;
    const detail::DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    return reader.receive(*descriptor, payload);
}

LumoError TcpSocket::receivePacket(std::string& payload) {
    return impl->receive(payload);
}

LumoError TcpSocket::receivePacket(std::vector<std::uint8_t>& payload) {
    return impl->receive(payload);
}

LumoError TcpSocket::writeAsync(const void* data, std::uint64_t length) {
    if (impl->status != Connected) return NOT_READY;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (length <= detail::SendWorker::smallRequest) {
        const auto size = static_cast<std::size_t>(length);
        impl->worker.queueSmallRaw(size, [bytes, size](std::uint8_t* into) {
            if (size != 0) std::memcpy(into, bytes, size);
        });
        return SUCCESS;
    }
    impl->worker.queueRaw(detail::QueuedSend{std::vector<std::uint8_t>(bytes, bytes + length), Endpoint()});
    return SUCCESS;
}

LumoError TcpSocket::writeAsync(const std::vector<std::uint8_t>& data) {
    return writeAsync(data.data(), data.size());
}

LumoError TcpSocket::writeAsync(const std::string& data) {
    return writeAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const void* data, std::uint64_t length) {
    if (impl->status != Connected) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // Framed at the call: the one copy of the payload is the frame the worker sends.
    if (length + detail::frameOverhead <= detail::SendWorker::smallRequest) {
        const auto size = static_cast<std::size_t>(length);
        impl->worker.queueSmallPacket(size + detail::frameOverhead,
                                      [data, size](std::uint8_t* into) { detail::encodeFrame(data, size, into); });
        return SUCCESS;
    }
    impl->worker.queuePacket(detail::QueuedSend{detail::buildFrame(data, length), Endpoint()});
    return SUCCESS;
}

LumoError TcpSocket::writePacketAsync(const std::vector<std::uint8_t>& data) {
    return writePacketAsync(data.data(), data.size());
}

LumoError TcpSocket::writePacketAsync(const std::string& data) {
    return writePacketAsync(data.data(), data.size());
}

LumoError TcpSocket::receiveCallback(PacketCallback packetCallback) {
    if (impl->status != Connected) return NOT_READY;
    if (!packetCallback) return WRONG_PARAMETERS;
    detail::DescriptorRef descriptor = impl->sock.get();
    if (!descriptor) return NOT_READY;
    return detail::startReceiveLoop(impl->callbackThread, std::move(descriptor),
                                    [this, callback = std::move(packetCallback)](const detail::Descriptor& own) {
                                        std::vector<std::uint8_t> payload;
                                        const LumoError result = impl->reader.receive(own, payload);
                                        callback(std::move(payload), this, result);
                                        return result == SUCCESS;
                                    });
}

} // namespace sockets
} // namespace lumoUtils
