// SPDX-License-Identifier: MIT
// The part of the platform layer that is the same on every system: address queries of a socket, the resolver and
// the host's name. The interface has the same calls everywhere; only the headers, the handle type and the length
// type differ. The resolver needs the socket interface started (on Windows), also before any socket object exists.
#include "platform.hpp"
#include "sockaddrCodec.hpp"

// sockaddrCodec.hpp brings the socket headers of each system; POSIX keeps the resolver and the rest in others.
#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>
#endif

#include <cstring>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

// invalidHandle becomes the system's own invalid value (INVALID_SOCKET, or -1), which the calls reject.
NativeSocket native(Handle handle) {
    return static_cast<NativeSocket>(handle);
}

// getsockname and getpeername share this shape.
template <typename Query> bool queryEndpoint(Query query, Handle handle, Endpoint& endpoint) {
    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    AddressLength size = sizeof(address);
    if (query(native(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    endpoint = fromSocketAddress(reinterpret_cast<const sockaddr*>(&address));
    return endpoint.valid();
}

// Every entry the resolver lists for `name` with `family`, one per address (not one per socket type); false when
// it fails. `visit` sees each entry.
template <typename Visit> bool eachResolved(const std::string& name, int family, int flags, Visit visit) {
    startupForTcp();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        visit(*entry);
    ::freeaddrinfo(list);
    return true;
}

} // namespace

bool localEndpoint(Handle handle, Endpoint& local) {
    return queryEndpoint(::getsockname, handle, local);
}

bool peerEndpoint(Handle handle, Endpoint& peer) {
    return queryEndpoint(::getpeername, handle, peer);
}

std::uint32_t parseAddress(const char* text) {
    startupForTcp();
    return ::inet_addr(text);
}

std::vector<std::uint32_t> resolveAll(const std::string& name, std::string* canonicalName) {
    std::vector<std::uint32_t> result;
    (void)eachResolved(name, AF_INET, canonicalName ? AI_CANONNAME : 0, [&](const addrinfo& entry) {
        if (canonicalName && entry.ai_canonname && canonicalName->empty()) *canonicalName = entry.ai_canonname;
        if (entry.ai_family != AF_INET || !entry.ai_addr) return;
        result.push_back(reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr.s_addr);
    });
    return result;
}

void resolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& out) {
    (void)eachResolved(host, AF_UNSPEC, 0, [&](const addrinfo& entry) {
        if (!entry.ai_addr) return;
        const Endpoint endpoint = fromSocketAddress(entry.ai_addr);
        if (endpoint.valid()) out.push_back(EndpointAccess::withPort(endpoint, port));
    });
}

#ifndef __linux__
// Where the system has no calls for several datagrams (Windows; POSIX systems other than Linux), one at a time.
std::size_t maxSendBatch() {
    return 1;
}

std::int64_t sendBatch(Handle handle, AddressFamily socketFamily, const OutgoingDatagram* datagrams, std::size_t) {
    return sendTo(handle, socketFamily, *datagrams[0].to, datagrams[0].parts, datagrams[0].count) < 0 ? -1 : 1;
}

std::size_t maxReceiveBatch() {
    return 1;
}

std::int64_t receiveBatch(Handle handle, std::uint8_t* data, std::size_t capacity, std::size_t, ReceivedDatagram* out) {
    const std::int64_t result = receiveFrom(handle, data, capacity, out[0].sender, out[0].truncated);
    // An oversized datagram fails the call on Windows, but is a datagram of the batch all the same.
    if (result < 0 && !out[0].truncated) return -1;
    out[0].size = result < 0 ? 0 : static_cast<std::size_t>(result);
    return 1;
}
#endif

std::string hostName() {
    startupForTcp();
    char name[256];
    if (::gethostname(name, sizeof(name)) != 0) return std::string();
    name[sizeof(name) - 1] = '\0';
    return std::string(name);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
