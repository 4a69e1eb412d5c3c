// SPDX-License-Identifier: MIT
// The system's own reading and writing of numeric addresses (inet_pton, inet_ntop), as a second opinion on the
// library's. Only where the system has them in a form worth comparing with; elsewhere every call says so.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fuzz {

// Whether the calls below consult the system; when false they all return false.
bool systemAddressTextAvailable();

// The system's reading of IPv4 or IPv6 text (no zone); false when it rejects the text.
bool systemParseIPv4(const std::string& text, std::array<std::uint8_t, 4>& bytes);
bool systemParseIPv6(const std::string& text, std::array<std::uint8_t, 16>& bytes);

// The system's text of an IPv6 address.
bool systemFormatIPv6(const std::array<std::uint8_t, 16>& bytes, std::string& text);

} // namespace fuzz
