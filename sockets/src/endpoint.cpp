// SPDX-License-Identifier: MIT
// Endpoint: numeric address text of both families with a port, and resolving names to endpoints.
#include <lumoUtils/endpoint.hpp>

#include "endpointAccess.hpp"
#include "endpointText.hpp"
#include "platform.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils {
namespace sockets {

using detail::EndpointAccess;

namespace {

constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The address part of fromAddress() and of the bracketed parse() form: IPv6 text with an optional zone.
bool readIPv6(const std::string& text, std::uint16_t port, Endpoint& out) {
    // Without a zone, find() gives npos and the min() below takes the whole text. In
    // "fe80::1%eth0" it gives 7, so only "fe80::1" reaches the address parser.
    const std::size_t percent = text.find('%');
    std::array<std::uint8_t, 16> bytes{};
    if (!detail::parseIPv6Text(text.data(), std::min(percent, text.size()), bytes)) return false;
    std::uint32_t scope = 0;
    if (percent != std::string::npos) {
        // A zone belongs to an IPv6 address; a mapped address is IPv4 and has none.
        if (std::memcmp(bytes.data(), mappedPrefix, sizeof(mappedPrefix)) == 0) return false;
        if (!detail::parseZoneText(text.substr(percent + 1), scope)) return false;
    }
    out = EndpointAccess::ipv6(bytes.data(), scope, port);
    return true;
}

// No zone is looked for here: a '%' makes parseIPv4Text() fail, since it takes nothing but digits
// and dots.
bool readIPv4(const std::string& text, std::uint16_t port, Endpoint& out) {
    std::uint8_t bytes[4];
    if (!detail::parseIPv4Text(text.data(), text.size(), bytes)) return false;
    out = EndpointAccess::ipv4(bytes, port);
    return true;
}

} // namespace

namespace detail {

Endpoint EndpointAccess::ipv4(const std::uint8_t* bytes, std::uint16_t port) {
    Endpoint endpoint;
    std::memcpy(endpoint.bytes_.data(), bytes, 4);
    endpoint.port_ = port;
    endpoint.kind_ = Endpoint::Kind::IPv4;
    return endpoint;
}

Endpoint EndpointAccess::ipv6(const std::uint8_t* bytes, std::uint32_t scope, std::uint16_t port) {
    // The mapped form must be caught before anything is stored, so that one IPv4 peer has one
    // representation whichever family reported it.
    if (std::memcmp(bytes, mappedPrefix, sizeof(mappedPrefix)) == 0) return ipv4(bytes + 12, port);
    Endpoint endpoint;
    std::memcpy(endpoint.bytes_.data(), bytes, 16);
    endpoint.scope_ = scope;
    endpoint.port_ = port;
    endpoint.kind_ = Endpoint::Kind::IPv6;
    return endpoint;
}

// The bytes are copied as they lie in memory, not assembled by shifts, so the number stays in
// network order on any host. An endpoint of another kind gives 0, the same number as 0.0.0.0.
std::uint32_t EndpointAccess::ipv4Number(const Endpoint& endpoint) {
    std::uint32_t ip = 0;
    if (endpoint.kind_ == Endpoint::Kind::IPv4) std::memcpy(&ip, endpoint.bytes_.data(), 4);
    return ip;
}

Endpoint EndpointAccess::fromIPv4Number(std::uint32_t ip, std::uint16_t port) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &ip, 4);
    return ipv4(bytes, port);
}

// The endpoint is taken by value, so the caller's own copy keeps its port.
Endpoint EndpointAccess::withPort(Endpoint endpoint, std::uint16_t port) {
    endpoint.port_ = port;
    return endpoint;
}

} // namespace detail

LumoError Endpoint::parse(const std::string& text, Endpoint& out) {
    Endpoint result;
    std::uint16_t port = 0;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        // The bracket must be followed directly by a colon. The size test comes before the index,
        // so text ending in ']' is refused without reading past it.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return WRONG_PARAMETERS;
        const std::string inner = text.substr(1, close - 1);
        // For "[::1]:80" close is 4: the inner text is the 3 characters from 1, and the port is
        // the 8 - 4 - 2 = 2 characters from 6. Nothing after the colon gives size 0, which
        // parsePortText() refuses. The port is read first because readIPv6() stores it in the
        // result.
        if (!detail::parsePortText(text.data() + close + 2, text.size() - close - 2, port) ||
            !readIPv6(inner, port, result))
            return WRONG_PARAMETERS;
    } else {
        // "a.b.c.d:port": the only colon separates the port; more colons are an IPv6 address without brackets.
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return WRONG_PARAMETERS;
        if (!detail::parsePortText(text.data() + colon + 1, text.size() - colon - 1, port) ||
            !readIPv4(text.substr(0, colon), port, result))
            return WRONG_PARAMETERS;
    }
    out = result;
    return SUCCESS;
}

LumoError Endpoint::fromAddress(const std::string& address, std::uint16_t port, Endpoint& out) {
    Endpoint result;
    // A colon occurs in every IPv6 text and in no IPv4 text, so it alone picks the reader.
    // Brackets and a port are not accepted here.
    const bool read =
        address.find(':') != std::string::npos ? readIPv6(address, port, result) : readIPv4(address, port, result);
    if (!read) return INVALID_IP;
    out = result;
    return SUCCESS;
}

Endpoint Endpoint::any(std::uint16_t port) {
    // Asked once, on the first call, and kept for the life of the process; a later change in the
    // system's IPv6 support is not noticed.
    static const bool dualStack = detail::dualStackAvailable();
    if (!dualStack) return anyIPv4(port);
    const std::uint8_t zero[16] = {};
    return EndpointAccess::ipv6(zero, 0, port);
}

Endpoint Endpoint::anyIPv4(std::uint16_t port) {
    const std::uint8_t zero[4] = {};
    return EndpointAccess::ipv4(zero, port);
}

Endpoint Endpoint::loopback(std::uint16_t port, AddressFamily family) {
    if (family == AddressFamily::IPv6) {
        std::uint8_t bytes[16] = {};
        // ::1 is fifteen zero bytes and a final 1.
        bytes[15] = 1;
        return EndpointAccess::ipv6(bytes, 0, port);
    }
    const std::uint8_t bytes[4] = {127, 0, 0, 1};
    return EndpointAccess::ipv4(bytes, port);
}

std::string Endpoint::address() const {
    if (kind_ == Kind::Empty) return std::string();
    if (kind_ == Kind::IPv4) return detail::formatIPv4(bytes_.data());
    std::string text = detail::formatIPv6(bytes_);
    if (scope_ != 0) {
        const std::string name = detail::interfaceName(scope_);
        text += '%';
        // When the interface has no name to show, the scope number is written instead, which
        // parseZoneText() reads back as the same scope.
        text += name.empty() ? std::to_string(scope_) : name;
    }
    return text;
}

std::string Endpoint::toString() const {
    if (kind_ == Kind::Empty) return std::string();
    const std::string port = std::to_string(port_);
    if (kind_ == Kind::IPv4) return address() + ':' + port;
    // The brackets keep the port's colon apart from those of the address, and match the form
    // parse() expects.
    return '[' + address() + "]:" + port;
}

bool Endpoint::isWildcard() const {
    if (kind_ == Kind::Empty) return false;
    // Only the bytes that belong to the kind count: four for IPv4, all sixteen for IPv6. The port
    // and scope play no part.
    const std::size_t size = kind_ == Kind::IPv4 ? 4 : 16;
    return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size),
                       [](std::uint8_t b) { return b == 0; });
}

LumoError resolve(const std::string& host, std::uint16_t port, std::vector<Endpoint>& out) {
    out.clear();
    // An embedded null is refused because an interface taking C strings would look up only the
    // part before it.
    if (host.empty() || host.find('\0') != std::string::npos) return INVALID_IP;
    detail::resolveEndpoints(host, port, out);
    // Success means at least one endpoint was found; the reason for an empty result is not passed
    // on.
    return out.empty() ? INVALID_IP : SUCCESS;
}

} // namespace sockets
} // namespace lumoUtils
