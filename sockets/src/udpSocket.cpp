// SPDX-License-Identifier: MIT
// UdpSocket: binding, datagrams, packets put together per sender, queued sends and the receive callback loop.
#include <lumoUtils/sockets.hpp>

#include "byteBuffer.hpp"
#include "descriptor.hpp"
#include "frame.hpp"
#include "hidden.hpp"
#include "loopThread.hpp"
#include "platform.hpp"
#include "sendWorker.hpp"
#include "senderPackets.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::ByteSpan;
using detail::Descriptor;
using detail::DescriptorRef;
using detail::invalidHandle;

namespace {

constexpr std::size_t datagramSize = 32768;
// One datagram plus room to spare, as every receive allocates.
constexpr std::size_t receiveBufferSize = datagramSize + 4;
constexpr int socketBufferRequest = 0x40000000;

// The pieces of `parts` (together one byte sequence) that cover bytes [offset, offset + length) of it.
std::size_t slice(const ByteSpan* parts, std::size_t count, std::size_t offset, std::size_t length, ByteSpan* out) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && length != 0; ++i) {
        if (offset >= parts[i].size) {
            offset -= parts[i].size;
            continue;
        }
        const std::size_t size = std::min(parts[i].size - offset, length);
        out[used++] = ByteSpan{static_cast<const std::uint8_t*>(parts[i].data) + offset, size};
        length -= size;
        offset = 0;
    }
    return used;
}

} // namespace

struct LUMO_SOCKETS_HIDDEN UdpSocket::Impl {
    Impl()
        : packets(datagramSize),
          // Each request is a datagram sequence of its own, so requests are never joined.
          worker([this](std::vector<detail::QueuedSend>& batch) { sendQueued(batch); }, detail::maxGatherParts(),
                 false) {}

    // Sends `parts` (together one byte sequence) in datagrams of 32768 bytes, the last holding the rest.
    LumoError send(std::uint32_t ip, std::uint16_t port, const ByteSpan* parts, std::size_t count, std::size_t length);
    void sendQueued(std::vector<detail::QueuedSend>& batch);
    LumoError receiveDatagram(const Descriptor& descriptor, std::size_t& size, std::string& senderIP,
                              std::uint16_t& senderPort);
    template <typename Payload>
    LumoError receive(const Descriptor& descriptor, Payload& payload, std::string& senderIP, std::uint16_t& senderPort);

    detail::DescriptorSlot sock;
    detail::SenderPackets packets;
    // Receive buffer of the receiving thread, allocated on the first receive.
    detail::ByteBuffer datagram;
    detail::LoopThread callbackThread;
    // Last: its thread uses the members above.
    detail::SendWorker worker;
};

UdpSocket::UdpSocket() : impl(nullptr) {
    detail::startupForUdp();
    impl = std::make_unique<Impl>();
}

UdpSocket::~UdpSocket() {
    if (impl->callbackThread.isCurrent()) {
        std::fputs("lumoUtils::sockets::UdpSocket destroyed from inside its own callback\n", stderr);
        std::terminate();
    }
    // Everything queued before destruction goes out while the socket is still bound.
    impl->worker.stop();
    close();
}

LumoError UdpSocket::bind(std::uint16_t port) {
    if (!impl->sock.empty()) return INVALID_USAGE;
    detail::clearLastError();
    const detail::Handle handle = detail::openUdp();
    if (handle == invalidHandle) return detail::translateLastError();
    impl->sock.set(std::make_shared<Descriptor>(handle));
    detail::clearLastError();
    if (detail::bindAny(handle, port) != 0) {
        const LumoError error = detail::translateLastError();
        close();
        return error;
    }
    // Where the system caps the sizes the request simply gets less; the socket works either way.
    detail::setBufferSizes(handle, socketBufferRequest);
    return SUCCESS;
}

void UdpSocket::close() {
    // The shutdown wakes a receive blocked on another thread, which closing alone does not do everywhere.
    impl->sock.retire(true);
    impl->callbackThread.joinUnlessCurrent();
}

std::uint16_t UdpSocket::getLocalPort() const {
    const DescriptorRef descriptor = impl->sock.get();
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (!descriptor || !detail::localAddress(descriptor->handle(), ip, port)) return 0;
    return port;
}

LumoError UdpSocket::Impl::send(std::uint32_t ip, std::uint16_t port, const ByteSpan* parts, std::size_t count,
                                std::size_t length) {
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(length - offset, datagramSize);
        ByteSpan pieces[3];
        const std::size_t used = slice(parts, count, offset, size, pieces);
        detail::clearLastError();
        if (detail::sendTo(descriptor->handle(), ip, port, pieces, used) < 0) return detail::translateLastError();
        offset += size;
    } while (offset < length);
    return SUCCESS;
}

void UdpSocket::Impl::sendQueued(std::vector<detail::QueuedSend>& batch) {
    // Each request is one buffer, sent from there; failures (the object closed meanwhile) are dropped.
    for (const detail::QueuedSend& item : batch) {
        const ByteSpan part{item.bytes.data(), item.bytes.size()};
        (void)send(item.ip, item.port, &part, 1, item.bytes.size());
    }
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    const ByteSpan part{data, static_cast<std::size_t>(length)};
    return impl->send(ip, port, &part, 1, part.size);
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (impl->sock.empty()) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // Each datagram is gathered from header, payload and end marker: the payload is not copied.
    std::uint8_t header[detail::frameHeaderSize];
    detail::encodeFrameHeader(length, header);
    const std::uint8_t marker = detail::frameMarker;
    const auto size = static_cast<std::size_t>(length);
    const ByteSpan parts[] = {{header, sizeof(header)}, {data, size}, {&marker, 1}};
    return impl->send(ip, port, parts, 3, size + detail::frameOverhead);
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::Impl::receiveDatagram(const Descriptor& descriptor, std::size_t& size, std::string& senderIP,
                                           std::uint16_t& senderPort) {
    if (datagram.capacity() == 0) datagram.reserve(receiveBufferSize);
    for (;;) {
        if (descriptor.retired()) return NOT_READY;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        bool truncated = false;
        detail::clearLastError();
        const std::int64_t received =
            detail::receiveFrom(descriptor.handle(), datagram.data(), datagramSize, ip, port, truncated);
        const LumoError error = received < 0 ? detail::translateLastError() : SUCCESS;
        senderIP = convertIP(ip);
        senderPort = port;
        // Woken by the object's own close(), not by a datagram.
        if (descriptor.retired()) return NOT_READY;
        // Too long for one datagram of ours: never taken as its first 32768 bytes.
        if (truncated) return UNKNOWN;
        if (received < 0) {
            if (error == IN_PROGRESS) continue;
            return error;
        }
        if (received == 0) return NOT_CONNECTED;
        size = static_cast<std::size_t>(received);
        return SUCCESS;
    }
}

template <typename Payload>
LumoError UdpSocket::Impl::receive(const Descriptor& descriptor, Payload& payload, std::string& senderIP,
                                   std::uint16_t& senderPort) {
    for (;;) {
        std::size_t size = 0;
        if (const LumoError error = receiveDatagram(descriptor, size, senderIP, senderPort); error != SUCCESS)
            return error;
        const detail::SenderPackets::Outcome outcome =
            packets.add(detail::SenderPackets::Sender(senderIP, senderPort), datagram.data(), size);
        if (outcome == detail::SenderPackets::Outcome::NOT_A_START) return UNKNOWN;
        if (outcome == detail::SenderPackets::Outcome::COMPLETE) {
            const auto* bytes = reinterpret_cast<const typename Payload::value_type*>(packets.payload());
            payload.assign(bytes, bytes + packets.payloadSize());
            packets.finish();
            return SUCCESS;
        }
    }
}

LumoError UdpSocket::receivePacket(std::string& payload, std::string& senderIP, std::uint16_t& senderPort) {
    const DescriptorRef descriptor = impl->sock.get();
    if (!descriptor) return NOT_READY;
    return impl->receive(*descriptor, payload, senderIP, senderPort);
}

LumoError UdpSocket::receivePacket(std::vector<std::uint8_t>& payload, std::string& senderIP,
                                   std::uint16_t& senderPort) {
    const DescriptorRef descriptor = impl->sock.get();
    if (!descriptor) return NOT_READY;
    return impl->receive(*descriptor, payload, senderIP, senderPort);
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (impl->sock.empty()) return NOT_READY;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    impl->worker.queueRaw(detail::QueuedSend{std::vector<std::uint8_t>(bytes, bytes + length), ip, port});
    return SUCCESS;
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    if (impl->sock.empty()) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // Framed at the call: the one copy of the payload is the frame the worker sends its datagrams from.
    impl->worker.queuePacket(detail::QueuedSend{detail::buildFrame(data, length), ip, port});
    return SUCCESS;
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::receiveCallback(PacketCallback packetCallback) {
    if (!packetCallback) return WRONG_PARAMETERS;
    // On an unbound object there is no descriptor: no loop starts, and the callback is never called.
    return detail::startReceiveLoop(impl->callbackThread, impl->sock.get(),
                                    [this, callback = std::move(packetCallback)](const Descriptor& own) {
                                        std::vector<std::uint8_t> payload;
                                        std::string senderIP;
                                        std::uint16_t senderPort = 0;
                                        const LumoError result = impl->receive(own, payload, senderIP, senderPort);
                                        callback(std::move(payload), std::move(senderIP), senderPort, result);
                                        return result == SUCCESS;
                                    });
}

} // namespace sockets
} // namespace lumoUtils
