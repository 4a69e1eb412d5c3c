// SPDX-License-Identifier: MIT
// The system's address text on Windows: not consulted (the tests run under Wine, whose reading is not Windows'
// own), so the endpoint target checks the library's rules alone there.
#include "systemAddressText.hpp"

namespace fuzz {

bool systemAddressTextAvailable() {
    return false;
}

bool systemParseIPv4(const std::string&, std::array<std::uint8_t, 4>&) {
    return false;
}

bool systemParseIPv6(const std::string&, std::array<std::uint8_t, 16>&) {
    return false;
}

bool systemFormatIPv6(const std::array<std::uint8_t, 16>&, std::string&) {
    return false;
}

} // namespace fuzz
