// SPDX-License-Identifier: MIT
// The strict numeric text forms of IPv4 and IPv6 addresses and ports, read and written without the system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Four decimal numbers 0 to 255 without leading zeros, joined by dots: the whole of [text, text + size).
bool parseIPv4Text(const char* text, std::size_t size, std::uint8_t* bytes);
// RFC 4291 text (hex groups, at most one "::", an optional dotted last 32 bits), no zone: the whole of the range.
bool parseIPv6Text(const char* text, std::size_t size, std::array<std::uint8_t, 16>& bytes);
// 1 to 5 decimal digits, at most 65535: the whole of the range.
bool parsePortText(const char* text, std::size_t size, std::uint16_t& port);
// A zone: decimal digits (a scope id that fits 32 bits, 0 excluded) or an interface name this host knows.
bool parseZoneText(const std::string& zone, std::uint32_t& scope);

std::string formatIPv4(const std::uint8_t* bytes);
// RFC 5952: lower-case hex without leading zeros, the first longest run of at least two zero groups as "::".
std::string formatIPv6(const std::array<std::uint8_t, 16>& bytes);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
