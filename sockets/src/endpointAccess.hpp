// SPDX-License-Identifier: MIT
// Builds and reads Endpoint values from raw address bytes, for the platform layer's address structures.
#pragma once

#include <lumoUtils/endpoint.hpp>

#include <cstdint>

namespace lumoUtils {
namespace sockets {
namespace detail {

struct EndpointAccess {
    // Four bytes in network order.
    static Endpoint ipv4(const std::uint8_t* bytes, std::uint16_t port);
    // Sixteen bytes in network order; an IPv4-mapped address becomes the IPv4 endpoint (its scope is dropped).
    static Endpoint ipv6(const std::uint8_t* bytes, std::uint32_t scope, std::uint16_t port);
    // The IPv4 address in network byte order, as the IPv4-only operations take it; 0 for an IPv6 endpoint.
    static std::uint32_t ipv4Number(const Endpoint& endpoint);
    static Endpoint fromIPv4Number(std::uint32_t ip, std::uint16_t port);
    static Endpoint withPort(Endpoint endpoint, std::uint16_t port);
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
