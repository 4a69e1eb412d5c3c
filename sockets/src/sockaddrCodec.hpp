// SPDX-License-Identifier: MIT
// Endpoint to and from the system's socket address structures; part of the platform layer, included by the two
// platform files only (the structures have the same members on both systems).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "endpointAccess.hpp"

#include <cstring>

namespace lumoUtils {
namespace sockets {
namespace detail {

// A socket address of either family and its length.
struct SocketAddress {
    sockaddr_storage storage;
    socklen_t size = 0;
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline sockaddr_in ipv4Address(const std::uint8_t* bytes, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, bytes, 4);
    return address;
}

// The address of `endpoint` as `family` wants it: an IPv4 endpoint given to an IPv6 socket is IPv4-mapped.
inline SocketAddress toSocketAddress(const Endpoint& endpoint, int family) {
    SocketAddress result;
    std::memset(&result.storage, 0, sizeof(result.storage));
    const bool v6 = endpoint.family() == AddressFamily::IPv6;
    if (family == AF_INET && !v6) {
        const sockaddr_in address = ipv4Address(endpoint.bytes().data(), endpoint.port());
        std::memcpy(&result.storage, &address, sizeof(address));
        result.size = sizeof(address);
        return result;
    }
    sockaddr_in6 address;
    std::memset(&address, 0, sizeof(address));
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(endpoint.port());
    auto* bytes = reinterpret_cast<std::uint8_t*>(&address.sin6_addr);
    if (v6) {
        std::memcpy(bytes, endpoint.bytes().data(), 16);
        address.sin6_scope_id = endpoint.scopeId();
    } else {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes + 12, endpoint.bytes().data(), 4);
    }
    std::memcpy(&result.storage, &address, sizeof(address));
    result.size = sizeof(address);
    return result;
}

// The empty endpoint for a family this library does not speak.
inline Endpoint fromSocketAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return EndpointAccess::ipv4(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), ntohs(in->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return EndpointAccess::ipv6(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr),
                                    static_cast<std::uint32_t>(in6->sin6_scope_id), ntohs(in6->sin6_port));
    }
    return Endpoint();
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
