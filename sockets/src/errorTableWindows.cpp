// SPDX-License-Identifier: MIT
// Translation of Windows Sockets error codes; plain numbers, so it builds (and is tested) on every platform.
#include "platform.hpp"

namespace lumoUtils {
namespace sockets {
namespace detail {

LumoError translateWindowsError(int code) {
    switch (code) {
    case 6:     // WSA_INVALID_HANDLE
    case 87:    // WSA_INVALID_PARAMETER
    case 10009: // WSAEBADF
    case 10013: // WSAEACCES
    case 10014: // WSAEFAULT
    case 10022: // WSAEINVAL
    case 10038: // WSAENOTSOCK
    case 10056: // WSAEISCONN
    case 10057: // WSAENOTCONN
    case 10058: // WSAESHUTDOWN
        return INVALID_USAGE;
    case 995:   // WSA_OPERATION_ABORTED
    case 10004: // WSAEINTR
    case 10037: // WSAEALREADY
    case 10054: // WSAECONNRESET: a reset is "not ready", not "not connected"
    case 10091: // WSASYSNOTREADY
        return NOT_READY;
    case 10035: // WSAEWOULDBLOCK
    case 10036: // WSAEINPROGRESS
        return IN_PROGRESS;
    case 10039: return INVALID_IP;     // WSAEDESTADDRREQ
    case 10048: return ADDRESS_IN_USE; // WSAEADDRINUSE
    case 10049: return INVALID_PORT;   // WSAEADDRNOTAVAIL
    case 10050:                        // WSAENETDOWN
    case 10051:                        // WSAENETUNREACH
    case 10061:                        // WSAECONNREFUSED
    case 10064:                        // WSAEHOSTDOWN
    case 10065:                        // WSAEHOSTUNREACH
        return CONNECTION_FAILED;
    case 10053: return NOT_CONNECTED; // WSAECONNABORTED
    case 10060: return TIMEOUT;       // WSAETIMEDOUT
    default: return UNKNOWN;
    }
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
