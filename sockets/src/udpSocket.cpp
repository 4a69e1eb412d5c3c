// SPDX-License-Identifier: MIT
// UdpSocket: binding, datagrams, packets put together per sender, queued sends and the receive callback loop.
#include <lumoUtils/sockets.hpp>

#include "descriptor.hpp"
#include "endpointAccess.hpp"
#include "eventLoopState.hpp"
#include "frame.hpp"
#include "hidden.hpp"
#include "loopCore.hpp"
#include "loopThread.hpp"
#include "platform.hpp"
#include "sendWorker.hpp"
#include "senderPackets.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace lumoUtils {
namespace sockets {

using detail::ByteSpan;
using detail::Descriptor;
using detail::DescriptorRef;
using detail::EndpointAccess;
using detail::invalidHandle;

namespace {

constexpr std::size_t datagramSize = 32768;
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

// The sender's text as the address-and-port forms show it.
std::string senderText(const Endpoint& sender) {
    return sender.valid() ? sender.address() : std::string("0.0.0.0");
}

} // namespace

struct LUMO_SOCKETS_HIDDEN UdpSocket::Impl {
    Impl()
        : packets(datagramSize),
          // Each request is a datagram sequence of its own, so requests are never joined.
          worker([this](std::vector<detail::QueuedSend>& batch) { sendQueued(batch); }, detail::maxGatherParts(),
                 false) {}

    // Sends `parts` (together one byte sequence) in datagrams of 32768 bytes, the last holding the rest.
    LumoError send(const Endpoint& to, const ByteSpan* parts, std::size_t count, std::size_t length);
    void sendQueued(std::vector<detail::QueuedSend>& batch);
    // The next datagram: from those one system call took, or from a new call when they are handed out. `heard` is
    // set once the system was asked for a datagram, which fills `sender`. With `now` (for an event loop),
    // IN_PROGRESS instead of waiting when nothing has arrived.
    LumoError receiveDatagram(const Descriptor& descriptor, const std::uint8_t*& bytes, std::size_t& size,
                              Endpoint& sender, bool& heard, bool now);
    LumoError refillBatch(const Descriptor& descriptor, Endpoint& sender, bool& heard, bool now);
    // With `skipFaults` a datagram that cannot be taken is dropped and the receive goes on; otherwise its fault is
    // the result.
    template <typename Payload>
    LumoError receive(const Descriptor& descriptor, Payload& payload, Endpoint& sender, bool& heard,
                      bool skipFaults = false, bool now = false);
    // The public receives: the sender as text and port, or as an endpoint, set once a datagram was asked for.
    template <typename Payload>
    LumoError receiveText(Payload& payload, std::string& senderIP, std::uint16_t& senderPort);
    template <typename Payload> LumoError receiveEndpoint(Payload& payload, Endpoint& sender);
    // Starts the receive loop, which hands each result to `deliver` (payload, sender, heard, result).
    template <typename Deliver> LumoError startLoop(Deliver deliver);
    // The same loop on `core`.
    template <typename Deliver> LumoError startLoopOn(detail::LoopCore& core, Deliver deliver);
    // NOT_READY when not bound, INVALID_IP when `to` is empty or of a family the socket cannot reach.
    LumoError checkDestination(const Endpoint& to) const;

    detail::DescriptorSlot sock;
    // The id of the bound descriptor (0: none); what is queued belongs to it.
    std::atomic<std::uint64_t> bound{0};
    // Settings, each read at the start of the operation it governs.
    std::atomic<std::uint64_t> maxPacketSize{0};
    std::atomic<std::uint32_t> receiveTimeout{0};
    detail::SenderPackets packets;
    // The receiving thread's datagrams of one system call (several where the system can), the area allocated on
    // the first receive; they belong to the socket with descriptor id `from`.
    struct Batch {
        std::unique_ptr<std::uint8_t[]> area;
        std::vector<detail::ReceivedDatagram> datagrams;
        std::size_t next = 0;
        std::size_t count = 0;
        std::uint64_t from = 0;
    } waiting;
    detail::LoopThread callbackThread;
    // The receive loop when it runs on an EventLoop.
    detail::WatchSlot receiveWatch;
    // Last: its thread uses the members above.
    detail::SendWorker worker;
};

UdpSocket::UdpSocket() : impl(nullptr) {
    detail::startupForUdp();
    impl = std::make_unique<Impl>();
}

UdpSocket::~UdpSocket() {
    if (impl->callbackThread.isCurrent() || impl->receiveWatch.isCurrent()) {
        std::fputs("lumoUtils::sockets::UdpSocket destroyed from inside its own callback\n", stderr);
        std::terminate();
    }
    // Everything queued before destruction goes out while the socket is still bound.
    impl->worker.stop();
    close();
}

LumoError UdpSocket::bind(std::uint16_t port) {
    return bind(Endpoint::anyIPv4(port));
}

LumoError UdpSocket::bind(const Endpoint& local) {
    if (!local.valid()) return INVALID_IP;
    if (!impl->sock.empty()) return INVALID_USAGE;
    detail::clearLastError();
    const detail::Handle handle = detail::openUdp(local.family());
    if (handle == invalidHandle) return detail::translateLastError();
    const DescriptorRef descriptor = std::make_shared<Descriptor>(handle, local.family());
    impl->sock.set(descriptor);
    // The IPv6 wildcard takes IPv4 peers too where the system allows.
    if (local.family() == AddressFamily::IPv6 && local.isWildcard()) (void)detail::setDualStack(handle, true);
    detail::clearLastError();
    if (detail::bindTo(handle, local) != 0) {
        const LumoError error = detail::translateLastError();
        close();
        return error;
    }
    // Where the system caps the sizes the request simply gets less; the socket works either way.
    detail::setBufferSizes(handle, socketBufferRequest);
    impl->bound = descriptor->id();
    return SUCCESS;
}

void UdpSocket::close() {
    // What is still queued belongs to this socket and goes with it.
    impl->bound = 0;
    impl->worker.discard();
    // The shutdown wakes a receive blocked on another thread, which closing alone does not do everywhere.
    impl->sock.retire(true);
    impl->callbackThread.joinUnlessCurrent();
    impl->receiveWatch.finish(true);
}

std::uint16_t UdpSocket::getLocalPort() const {
    return getLocalEndpoint().port();
}

Endpoint UdpSocket::getLocalEndpoint() const {
    const DescriptorRef descriptor = impl->sock.get();
    Endpoint local;
    if (!descriptor || !detail::localEndpoint(descriptor->handle(), local)) return Endpoint();
    return local;
}

LumoError UdpSocket::Impl::checkDestination(const Endpoint& to) const {
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    if (!to.valid() || (to.family() == AddressFamily::IPv6 && descriptor->family() == AddressFamily::IPv4))
        return INVALID_IP;
    return SUCCESS;
}

LumoError UdpSocket::Impl::send(const Endpoint& to, const ByteSpan* parts, std::size_t count, std::size_t length) {
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    if (const LumoError checked = checkDestination(to); checked != SUCCESS) return checked;
    // The datagrams of a long write go several to a system call where the system can.
    constexpr std::size_t mostPerCall = 8;
    const std::size_t perCall = std::min(mostPerCall, detail::maxSendBatch());
    std::size_t offset = 0;
    do {
        ByteSpan pieces[mostPerCall][3];
        detail::OutgoingDatagram datagrams[mostPerCall];
        std::size_t sizes[mostPerCall];
        std::size_t ready = 0;
        for (std::size_t at = offset; ready < perCall && (ready == 0 || at < length); ++ready) {
            sizes[ready] = std::min(length - at, datagramSize);
            datagrams[ready] =
                detail::OutgoingDatagram{&to, pieces[ready], slice(parts, count, at, sizes[ready], pieces[ready])};
            at += sizes[ready];
        }
        detail::clearLastError();
        const std::int64_t sent = detail::sendBatch(descriptor->handle(), descriptor->family(), datagrams, ready);
        if (sent <= 0) return detail::translateLastError();
        for (std::int64_t i = 0; i < sent; ++i)
            offset += sizes[i];
    } while (offset < length);
    return SUCCESS;
}

void UdpSocket::Impl::sendQueued(std::vector<detail::QueuedSend>& batch) {
    // Each request is one buffer, sent from there, and only from the socket it was queued on; failures (the object
    // closed meanwhile) are dropped. Requests of one datagram each go several to a system call where the system
    // can; a longer one is sent by itself.
    constexpr std::size_t mostPerCall = 8;
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return;
    const std::size_t perCall = std::min(mostPerCall, detail::maxSendBatch());
    ByteSpan parts[mostPerCall];
    detail::OutgoingDatagram datagrams[mostPerCall];
    std::size_t ready = 0;
    const auto flush = [&] {
        for (std::size_t done = 0; done < ready;) {
            detail::clearLastError();
            const std::int64_t sent =
                detail::sendBatch(descriptor->handle(), descriptor->family(), datagrams + done, ready - done);
            // A datagram that fails is dropped, and the rest go on.
            done += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
        ready = 0;
    };
    for (const detail::QueuedSend& item : batch) {
        if (item.owner != descriptor->id() || item.owner != bound) continue;
        if (item.bytes.size() > datagramSize) {
            flush();
            const ByteSpan part{item.bytes.data(), item.bytes.size()};
            (void)send(item.to, &part, 1, item.bytes.size());
            continue;
        }
        parts[ready] = ByteSpan{item.bytes.data(), item.bytes.size()};
        datagrams[ready] = detail::OutgoingDatagram{&item.to, &parts[ready], 1};
        if (++ready == perCall) flush();
    }
    flush();
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    return write(EndpointAccess::fromIPv4Number(ip, port), data, length);
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::write(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return write(ip, port, data.data(), data.size());
}

LumoError UdpSocket::write(const Endpoint& to, const void* data, std::uint64_t length) {
    const ByteSpan part{data, static_cast<std::size_t>(length)};
    return impl->send(to, &part, 1, part.size);
}

LumoError UdpSocket::write(const Endpoint& to, const std::vector<std::uint8_t>& data) {
    return write(to, data.data(), data.size());
}

LumoError UdpSocket::write(const Endpoint& to, const std::string& data) {
    return write(to, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    return writePacket(EndpointAccess::fromIPv4Number(ip, port), data, length);
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacket(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacket(const Endpoint& to, const void* data, std::uint64_t length) {
    if (const LumoError checked = impl->checkDestination(to); checked != SUCCESS) return checked;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    // Each datagram is gathered from header, payload and end marker: the payload is not copied.
    std::uint8_t header[detail::frameHeaderSize];
    detail::encodeFrameHeader(length, header);
    const std::uint8_t marker = detail::frameMarker;
    const auto size = static_cast<std::size_t>(length);
    const ByteSpan parts[] = {{header, sizeof(header)}, {data, size}, {&marker, 1}};
    return impl->send(to, parts, 3, size + detail::frameOverhead);
}

LumoError UdpSocket::writePacket(const Endpoint& to, const std::vector<std::uint8_t>& data) {
    return writePacket(to, data.data(), data.size());
}

LumoError UdpSocket::writePacket(const Endpoint& to, const std::string& data) {
    return writePacket(to, data.data(), data.size());
}

LumoError UdpSocket::Impl::receiveDatagram(const Descriptor& descriptor, const std::uint8_t*& bytes, std::size_t& size,
                                           Endpoint& sender, bool& heard, bool now) {
    // What an earlier socket of this object received belongs to that socket.
    if (waiting.from != descriptor.id()) {
        waiting.next = waiting.count = 0;
        waiting.from = descriptor.id();
    }
    if (descriptor.retired()) return NOT_READY;
    if (waiting.next == waiting.count) {
        if (const LumoError refilled = refillBatch(descriptor, sender, heard, now); refilled != SUCCESS)
            return refilled;
    }
    const detail::ReceivedDatagram& taken = waiting.datagrams[waiting.next];
    bytes = waiting.area.get() + waiting.next * datagramSize;
    ++waiting.next;
    sender = taken.sender;
    heard = true;
    // Too long for one datagram of ours: never taken as its first 32768 bytes.
    if (taken.truncated) return UNKNOWN;
    if (taken.size == 0) return NOT_CONNECTED;
    size = taken.size;
    return SUCCESS;
}

LumoError UdpSocket::Impl::refillBatch(const Descriptor& descriptor, Endpoint& sender, bool& heard, bool now) {
    if (!waiting.area) {
        const std::size_t most = detail::maxReceiveBatch();
        waiting.datagrams.resize(most);
        waiting.area.reset(new std::uint8_t[most * datagramSize]);
    }
    const std::uint32_t timeout = receiveTimeout;
    descriptor.useReceiveTimeout(timeout);
    for (;;) {
        const Descriptor::Call call(descriptor);
        if (descriptor.retired()) return NOT_READY;
        detail::clearLastError();
        detail::ReceivedDatagram& first = waiting.datagrams[0];
        const std::int64_t received = now ? detail::receiveFromAvailable(descriptor.handle(), waiting.area.get(),
                                                                         datagramSize, first.sender, first.truncated)
                                          : detail::receiveBatch(descriptor.handle(), waiting.area.get(), datagramSize,
                                                                 waiting.datagrams.size(), waiting.datagrams.data());
        if (now && received >= 0) {
            // One datagram at a time here: its size is the count the call returned.
            first.size = static_cast<std::size_t>(received);
        }
        const LumoError error = received < 0 ? detail::translateLastError() : SUCCESS;
        heard = true;
        // Woken by the object's own close(), not by a datagram.
        if (descriptor.retired()) return NOT_READY;
        if (received < 0) {
            sender = waiting.datagrams[0].sender;
            // Only a time-out makes a receive on this blocking socket report that it would block.
            if (error == IN_PROGRESS && now) return IN_PROGRESS;
            if (error == TIMEOUT || (error == IN_PROGRESS && timeout != 0)) return TIMEOUT;
            if (error == IN_PROGRESS) continue;
            return error;
        }
        waiting.next = 0;
        waiting.count = now ? 1 : static_cast<std::size_t>(received);
        return SUCCESS;
    }
}

namespace {

// Faults of one datagram (empty, too long, starting no packet, announcing too much), as opposed to failures of the
// socket or its own close().
bool datagramFault(LumoError error) {
    return error == NOT_CONNECTED || error == UNKNOWN || error == WRONG_PARAMETERS;
}

} // namespace

template <typename Payload>
LumoError UdpSocket::Impl::receive(const Descriptor& descriptor, Payload& payload, Endpoint& sender, bool& heard,
                                   bool skipFaults, bool now) {
    for (;;) {
        const std::uint8_t* datagram = nullptr;
        std::size_t size = 0;
        LumoError result = receiveDatagram(descriptor, datagram, size, sender, heard, now);
        if (result == SUCCESS) {
            const detail::SenderPackets::Outcome outcome = packets.add(sender, datagram, size, maxPacketSize);
            if (outcome == detail::SenderPackets::Outcome::INCOMPLETE) continue;
            if (outcome == detail::SenderPackets::Outcome::COMPLETE) {
                const auto* bytes = reinterpret_cast<const typename Payload::value_type*>(packets.payload());
                payload.assign(bytes, bytes + packets.payloadSize());
                packets.finish();
                return SUCCESS;
            }
            result = outcome == detail::SenderPackets::Outcome::TOO_LARGE ? WRONG_PARAMETERS : UNKNOWN;
        }
        if (!skipFaults || !datagramFault(result)) return result;
    }
}

template <typename Payload>
LumoError UdpSocket::Impl::receiveText(Payload& payload, std::string& senderIP, std::uint16_t& senderPort) {
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    Endpoint sender;
    bool heard = false;
    const LumoError result = receive(*descriptor, payload, sender, heard);
    if (heard) {
        senderIP = senderText(sender);
        senderPort = sender.port();
    }
    return result;
}

template <typename Payload> LumoError UdpSocket::Impl::receiveEndpoint(Payload& payload, Endpoint& sender) {
    const DescriptorRef descriptor = sock.get();
    if (!descriptor) return NOT_READY;
    Endpoint from;
    bool heard = false;
    const LumoError result = receive(*descriptor, payload, from, heard);
    if (heard) sender = from;
    return result;
}

LumoError UdpSocket::receivePacket(std::string& payload, std::string& senderIP, std::uint16_t& senderPort) {
    return impl->receiveText(payload, senderIP, senderPort);
}

LumoError UdpSocket::receivePacket(std::vector<std::uint8_t>& payload, std::string& senderIP,
                                   std::uint16_t& senderPort) {
    return impl->receiveText(payload, senderIP, senderPort);
}

LumoError UdpSocket::receivePacket(std::string& payload, Endpoint& sender) {
    return impl->receiveEndpoint(payload, sender);
}

LumoError UdpSocket::receivePacket(std::vector<std::uint8_t>& payload, Endpoint& sender) {
    return impl->receiveEndpoint(payload, sender);
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    return writeAsync(EndpointAccess::fromIPv4Number(ip, port), data, length);
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writeAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writeAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writeAsync(const Endpoint& to, const void* data, std::uint64_t length) {
    const std::uint64_t owner = impl->bound;
    if (const LumoError checked = impl->checkDestination(to); checked != SUCCESS) return checked;
    if (owner == 0) return NOT_READY;
    if (const LumoError fits = impl->worker.admits(length); fits != SUCCESS) return fits;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return impl->worker.queueRaw(detail::QueuedSend{std::vector<std::uint8_t>(bytes, bytes + length), to, owner});
}

LumoError UdpSocket::writeAsync(const Endpoint& to, const std::vector<std::uint8_t>& data) {
    return writeAsync(to, data.data(), data.size());
}

LumoError UdpSocket::writeAsync(const Endpoint& to, const std::string& data) {
    return writeAsync(to, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length) {
    return writePacketAsync(EndpointAccess::fromIPv4Number(ip, port), data, length);
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::string& data) {
    return writePacketAsync(ip, port, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(const Endpoint& to, const void* data, std::uint64_t length) {
    const std::uint64_t owner = impl->bound;
    if (const LumoError checked = impl->checkDestination(to); checked != SUCCESS) return checked;
    if (owner == 0) return NOT_READY;
    if (!detail::framePayloadFits(length)) return WRONG_PARAMETERS;
    if (const LumoError fits = impl->worker.admits(length + detail::frameOverhead); fits != SUCCESS) return fits;
    // Framed at the call: the one copy of the payload is the frame the worker sends its datagrams from.
    return impl->worker.queuePacket(detail::QueuedSend{detail::buildFrame(data, length), to, owner});
}

LumoError UdpSocket::writePacketAsync(const Endpoint& to, const std::vector<std::uint8_t>& data) {
    return writePacketAsync(to, data.data(), data.size());
}

LumoError UdpSocket::writePacketAsync(const Endpoint& to, const std::string& data) {
    return writePacketAsync(to, data.data(), data.size());
}

namespace {

// One turn of the receive loop: what the receive gave, handed to the callback afterwards.
struct Received {
    std::vector<std::uint8_t> payload;
    Endpoint sender;
    bool heard = false;
    LumoError result = UNKNOWN;
};

} // namespace

template <typename Deliver> LumoError UdpSocket::Impl::startLoop(Deliver deliver) {
    // A loop of the other kind ends first, and from inside it this would wait for itself.
    if (receiveWatch.isCurrent()) return INVALID_USAGE;
    receiveWatch.finish(false);
    // On an unbound object there is no descriptor: no loop starts, and the callback is never called.
    return detail::startReceiveLoop<Received>(
        callbackThread, sock.get(),
        [this](const Descriptor& own, Received& received) {
            // A datagram that cannot be taken is skipped: the loop's last call is left for the end of the socket.
            // Nothing may escape the loop's thread; a packet that cannot get its memory ends it.
            try {
                received.result = receive(own, received.payload, received.sender, received.heard, true);
            } catch (const std::bad_alloc&) {
                received.payload.clear();
                received.result = OUT_OF_MEMORY;
            }
        },
        [deliver = std::move(deliver)](Received& received) mutable {
            deliver(std::move(received.payload), received.sender, received.heard, received.result);
            return received.result == SUCCESS;
        });
}

template <typename Deliver> LumoError UdpSocket::Impl::startLoopOn(detail::LoopCore& core, Deliver deliver) {
    // A previous loop, of either kind, ends first; from inside it this would wait for itself.
    if (receiveWatch.isCurrent()) return INVALID_USAGE;
    if (const LumoError joined = callbackThread.joinPrevious(); joined != SUCCESS) return joined;
    receiveWatch.finish(false);
    // On an unbound object there is no descriptor: nothing starts, and the callback is never called.
    DescriptorRef descriptor = sock.get();
    if (!descriptor) return SUCCESS;
    // The steps of the loop on a thread of its own, except that a receive stops when nothing has arrived.
    auto watch = core.watch(
        descriptor, [this, weak = std::weak_ptr<Descriptor>(descriptor), deliver = std::move(deliver)]() mutable {
            for (;;) {
                Received received;
                {
                    // Held only while receiving, as the loop on a thread of its own holds it.
                    const DescriptorRef own = weak.lock();
                    if (!own) return false;
                    try {
                        received.result = receive(*own, received.payload, received.sender, received.heard, true, true);
                    } catch (const std::bad_alloc&) {
                        received.payload.clear();
                        received.result = OUT_OF_MEMORY;
                    }
                }
                if (received.result == IN_PROGRESS) return true;
                deliver(std::move(received.payload), received.sender, received.heard, received.result);
                const DescriptorRef after = weak.lock();
                if (received.result != SUCCESS || !after || after->retired()) return false;
            }
        });
    if (!watch) return NOT_READY;
    // Stored before it starts, so a callback that runs at once finds itself here.
    receiveWatch.set(watch);
    if (!core.start(watch)) {
        receiveWatch.set(nullptr);
        return NOT_READY;
    }
    return SUCCESS;
}

LumoError UdpSocket::receiveCallback(PacketCallback packetCallback, EventLoop& loop) {
    if (!packetCallback) return WRONG_PARAMETERS;
    return impl->startLoopOn(*loop.impl->core, [callback = std::move(packetCallback)](std::vector<std::uint8_t> payload,
                                                                                      const Endpoint& sender,
                                                                                      bool heard, LumoError result) {
        callback(std::move(payload), heard ? senderText(sender) : std::string(), sender.port(), result);
    });
}

LumoError UdpSocket::receiveCallbackFrom(EndpointPacketCallback packetCallback, EventLoop& loop) {
    if (!packetCallback) return WRONG_PARAMETERS;
    return impl->startLoopOn(*loop.impl->core, [callback = std::move(packetCallback)](
                                                   std::vector<std::uint8_t> payload, const Endpoint& sender, bool,
                                                   LumoError result) { callback(std::move(payload), sender, result); });
}

LumoError UdpSocket::receiveCallback(PacketCallback packetCallback) {
    if (!packetCallback) return WRONG_PARAMETERS;
    return impl->startLoop([callback = std::move(packetCallback)](std::vector<std::uint8_t> payload,
                                                                  const Endpoint& sender, bool heard,
                                                                  LumoError result) {
        callback(std::move(payload), heard ? senderText(sender) : std::string(), sender.port(), result);
    });
}

LumoError UdpSocket::receiveCallbackFrom(EndpointPacketCallback packetCallback) {
    if (!packetCallback) return WRONG_PARAMETERS;
    return impl->startLoop(
        [callback = std::move(packetCallback)](std::vector<std::uint8_t> payload, const Endpoint& sender, bool,
                                               LumoError result) { callback(std::move(payload), sender, result); });
}

void UdpSocket::setMaxPacketSize(std::uint64_t bytes) {
    impl->maxPacketSize = bytes;
}

void UdpSocket::setReceiveTimeout(std::uint32_t ms) {
    impl->receiveTimeout = ms;
}

std::uint64_t UdpSocket::queuedBytes() const {
    return impl->worker.queuedBytes();
}

void UdpSocket::setSendQueueLimit(std::uint64_t bytes) {
    impl->worker.setLimit(bytes);
}

} // namespace sockets
} // namespace lumoUtils
