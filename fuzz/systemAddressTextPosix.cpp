// SPDX-License-Identifier: MIT
// The system's address text on POSIX systems: inet_pton and inet_ntop.
#include "systemAddressText.hpp"

#include <arpa/inet.h>

namespace fuzz {

// Hands each address straight to the C library and reduces its result to a bool, with no state
// kept between calls.
bool systemAddressTextAvailable() {
    return true;
}

bool systemParseIPv4(const std::string& text, std::array<std::uint8_t, 4>& bytes) {
    // inet_pton gives 0 for malformed text and -1 for an unsupported family, so only 1 counts as
    // read.
    return inet_pton(AF_INET, text.c_str(), bytes.data()) == 1;
}

bool systemParseIPv6(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
    return inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

bool systemFormatIPv6(const std::array<std::uint8_t, 16>& bytes, std::string& text) {
    // INET6_ADDRSTRLEN already counts the terminating null.
    char buffer[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer) == nullptr) return false;
    text = buffer;
    return true;
}

} // namespace fuzz
