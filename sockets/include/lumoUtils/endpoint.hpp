// SPDX-License-Identifier: MIT
// lumo_sockets: addresses of both families (IPv4 and IPv6) with a port, and resolving host names to them.
#pragma once

#include <lumoUtils/common.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumoUtils {
namespace sockets {

namespace detail {
struct EndpointAccess;
}

/// The address family of an Endpoint.
enum class AddressFamily { IPv4, IPv6 };

/// An IPv4 or IPv6 address, an IPv6 scope (zone) id and a port: a value type, copyable, ordered and hashable. An
/// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is stored, compared and shown as the IPv4 address a.b.c.d wherever it
/// comes from (text, the resolver, a dual-stack socket). The default-constructed Endpoint is empty: valid() is
/// false, and every socket operation given one returns INVALID_IP. No operation resolves names except resolve().
/// All members are thread-safe on distinct objects and on one object that no thread changes.
class LUMO_SOCKETS_API Endpoint {
public:
    /// The empty endpoint.
    Endpoint() = default;

    /// Reads "203.0.113.7:80", "[2001:db8::1]:80" or "[fe80::1%eth0]:80" (the zone an interface name of this host
    /// or a decimal number) into `out`. The address is read as fromAddress() reads it; the port is 1 to 5 decimal
    /// digits up to 65535 (0 allowed). WRONG_PARAMETERS for anything else, e.g. a bare IPv6 address without
    /// brackets and port, a missing port, blanks, an unknown interface name; `out` is unchanged on failure.
    static LumoError parse(const std::string& text, Endpoint& out);
    /// The numeric address "203.0.113.7", "2001:db8::1" or "fe80::1%2" (a zone by number or interface name, IPv6
    /// only) with `port`, into `out`. IPv4 must be four decimal numbers 0 to 255 without leading zeros (no short
    /// forms such as "127.1", no octal or hex); IPv6 is the RFC 4291 text, its last 32 bits possibly dotted. No
    /// resolving and no blanks. INVALID_IP for anything else; `out` is unchanged on failure.
    static LumoError fromAddress(const std::string& address, std::uint16_t port, Endpoint& out);
    /// The wildcard of both families with `port`: the IPv6 wildcard "::", on which a socket accepts IPv4 peers too,
    /// where this system can open an IPv6 socket that does; otherwise the IPv4 wildcard 0.0.0.0. The answer is
    /// found once per process.
    static Endpoint any(std::uint16_t port);
    /// The IPv4 wildcard 0.0.0.0 with `port`.
    static Endpoint anyIPv4(std::uint16_t port);
    /// 127.0.0.1 or ::1 with `port`.
    static Endpoint loopback(std::uint16_t port, AddressFamily family = AddressFamily::IPv4);

    /// False only for the empty endpoint.
    bool valid() const { return kind_ != Kind::Empty; }
    /// The family; IPv4 for the empty endpoint.
    AddressFamily family() const { return kind_ == Kind::IPv6 ? AddressFamily::IPv6 : AddressFamily::IPv4; }
    /// The canonical text of the address: dotted decimal for IPv4; for IPv6 the RFC 5952 form (lower-case hex,
    /// no leading zeros, the longest run of two or more zero groups, the first of equal runs, shortened to "::")
    /// followed by "%zone" when the scope id is not 0 (the interface's name where it has one, else the number).
    /// Empty for the empty endpoint.
    std::string address() const;
    /// The port in host byte order; 0 for the empty endpoint.
    std::uint16_t port() const { return port_; }
    /// The IPv6 scope (zone) id; 0 for IPv4 and for addresses without one.
    std::uint32_t scopeId() const { return scope_; }
    /// "203.0.113.7:80", "[2001:db8::1]:80", "[fe80::1%eth0]:80"; parse() reads it back to an equal endpoint. Empty
    /// for the empty endpoint.
    std::string toString() const;
    /// Whether the address is 0.0.0.0 or ::.
    bool isWildcard() const;
    /// The address bytes in network order: 4 for IPv4, 16 for IPv6 (the rest zero).
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.kind_ == b.kind_ && a.bytes_ == b.bytes_ && a.scope_ == b.scope_ && a.port_ == b.port_;
    }
    friend bool operator!=(const Endpoint& a, const Endpoint& b) { return !(a == b); }
    /// Empty first, then IPv4 before IPv6; then by address bytes, scope id and port.
    friend bool operator<(const Endpoint& a, const Endpoint& b) {
        if (a.kind_ != b.kind_) return a.kind_ < b.kind_;
        if (a.bytes_ != b.bytes_) return a.bytes_ < b.bytes_;
        if (a.scope_ != b.scope_) return a.scope_ < b.scope_;
        return a.port_ < b.port_;
    }

    /// A hash of every compared member, for std::hash.
    std::size_t hash() const {
        std::size_t value = static_cast<std::size_t>(kind_) * 0x9E3779B9u;
        const auto mix = [&value](std::size_t part) { value ^= part + 0x9E3779B9u + (value << 6) + (value >> 2); };
        for (std::size_t i = 0; i < bytes_.size(); i += 4)
            mix(std::size_t(bytes_[i]) << 24 | std::size_t(bytes_[i + 1]) << 16 | std::size_t(bytes_[i + 2]) << 8 |
                bytes_[i + 3]);
        mix(scope_);
        mix(port_);
        return value;
    }

private:
    friend struct detail::EndpointAccess;
    enum class Kind : std::uint8_t { Empty, IPv4, IPv6 };

    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t scope_ = 0;
    std::uint16_t port_ = 0;
    Kind kind_ = Kind::Empty;
};

/// Every address of `host` (a name, or numeric text of either family as fromAddress() reads it), both families, in
/// the order the system's resolver gives them, each with `port`, into `out` (replaced). INVALID_IP when there is
/// none: an unknown name, an empty one, or a resolver failure; `out` is then empty. Blocks for as long as the
/// resolver takes; thread-safe.
LUMO_SOCKETS_API LumoError resolve(const std::string& host, std::uint16_t port, std::vector<Endpoint>& out);

} // namespace sockets
} // namespace lumoUtils

namespace std {
template <> struct hash<lumoUtils::sockets::Endpoint> {
    std::size_t operator()(const lumoUtils::sockets::Endpoint& endpoint) const noexcept { return endpoint.hash(); }
};
} // namespace std
