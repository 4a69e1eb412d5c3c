// SPDX-License-Identifier: MIT
// The unread-bytes query on Windows: a library socket cannot be found from outside, so streams go over whole.
#include "unreadBytes.hpp"

namespace fuzz {

std::int64_t findTcpSocket(std::uint16_t) {
    return -1;
}

long unreadBytes(std::int64_t) {
    return -1;
}

} // namespace fuzz
