// SPDX-License-Identifier: MIT
// Test helpers shared by every lumoUtils test program.
#pragma once

#include <lumoUtils/common.hpp>

#include <ostream>

namespace lumoUtils {

inline const char* lumoErrorName(LumoError error) {
    switch (error) {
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
    return "(not a LumoError)";
}

// GoogleTest picks this up, so a failed EXPECT_EQ prints TIMEOUT (2) instead of 2.
inline void PrintTo(LumoError error, std::ostream* os) {
    *os << lumoErrorName(error) << " (" << static_cast<std::int32_t>(error) << ")";
}

} // namespace lumoUtils
