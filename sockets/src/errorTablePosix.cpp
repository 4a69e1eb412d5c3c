// SPDX-License-Identifier: MIT
// Translation of POSIX errno values, built where they exist.
#include "platform.hpp"

#include <cerrno>

namespace lumoUtils {
namespace sockets {
namespace detail {

LumoError translatePosixError(int code) {
    // Comparisons, not a switch: EWOULDBLOCK and EAGAIN share a value on some systems, which a switch cannot list
    // twice.
    if (code == 0) return UNKNOWN;
    if (code == EBADF || code == EINVAL || code == EACCES || code == EFAULT || code == ENOTSOCK || code == EISCONN ||
        code == ENOTCONN || code == ESHUTDOWN)
        return INVALID_USAGE;
    if (code == ECANCELED || code == EINTR || code == EALREADY || code == ECONNRESET) return NOT_READY;
    if (code == EWOULDBLOCK || code == EAGAIN || code == EINPROGRESS) return IN_PROGRESS;
    if (code == EDESTADDRREQ) return INVALID_IP;
    if (code == EADDRINUSE) return ADDRESS_IN_USE;
    if (code == EADDRNOTAVAIL) return INVALID_PORT;
    if (code == ENETDOWN || code == ENETUNREACH || code == ECONNREFUSED || code == EHOSTDOWN || code == EHOSTUNREACH)
        return CONNECTION_FAILED;
    if (code == ECONNABORTED) return NOT_CONNECTED;
    if (code == ETIMEDOUT) return TIMEOUT;
    return UNKNOWN;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
