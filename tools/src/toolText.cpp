// SPDX-License-Identifier: MIT
#include "toolText.hpp"

#include <cstdio>
#include <limits>

namespace lumoUtils::tool {

// Turns result values and raw text into words fit for output, and reads numbers strictly. An
// unnamed result value falls through the switch and is given as its number, which iniLoadFailure()
// relies on for its messages.
std::string resultName(LumoError result) {
    switch (result) {
    case SUCCESS: return "SUCCESS";
    case NOT_READY: return "NOT_READY";
    case TIMEOUT: return "TIMEOUT";
    case WRONG_PARAMETERS: return "WRONG_PARAMETERS";
    case INVALID_USAGE: return "INVALID_USAGE";
    case IN_PROGRESS: return "IN_PROGRESS";
    case WRONG_SYNTAX: return "WRONG_SYNTAX";
    case FILE_NOT_FOUND: return "FILE_NOT_FOUND";
    case OUT_OF_MEMORY: return "OUT_OF_MEMORY";
    case INVALID_IP: return "INVALID_IP";
    case INVALID_PORT: return "INVALID_PORT";
    case ADDRESS_IN_USE: return "ADDRESS_IN_USE";
    case CONNECTION_FAILED: return "CONNECTION_FAILED";
    case NOT_CONNECTED: return "NOT_CONNECTED";
    case VALUE_NOT_FOUND: return "VALUE_NOT_FOUND";
    case UNKNOWN: return "UNKNOWN";
    }
    return std::to_string(static_cast<int>(result));
}

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    // A character other than a blank was found above, so this search succeeds too and the length
    // is at least 1.
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string iniLoadFailure(const iniParser::IniParser& ini, LumoError result) {
    if (result != WRONG_SYNTAX) return "cannot load (" + resultName(result) + ")";
    return "syntax error (" + resultName(result) + ") at line " + std::to_string(ini.errorLine());
}

std::string printable(const std::string& text) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x41" in the text cannot be mistaken for an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            result += c;
        } else {
            // Four characters and the closing zero; the unsigned byte keeps 0xFF at "\xff" instead
            // of a sign-extended number.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            result += escaped;
        }
    }
    return result;
}

bool parseUnsigned(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t result = 0;
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. After 1844674407370955161 a digit 5 just
        // reaches the maximum and passes; for a digit 6 the bound drops to 1844674407370955160 and
        // the text is refused.
        if (result > (maximum - digit) / 10) return false;
        result = result * 10 + digit;
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    value = result;
    return true;
}

} // namespace lumoUtils::tool
