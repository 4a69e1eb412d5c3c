// SPDX-License-Identifier: MIT
// The unread-bytes query on POSIX systems: the socket is found among the process's descriptors by its address.
#include "unreadBytes.hpp"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace fuzz {

std::int64_t findTcpSocket(std::uint16_t localPort) {
    rlimit limit{};
    // An unlimited or unreadable descriptor limit falls back to 65536, which bounds the scan; a
    // soft limit of 1024 probes 0 to 1023.
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (int fd = 0; fd < static_cast<int>(last); ++fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Closed descriptors and ones that are not sockets fail here and are skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != localPort) continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in remote{};
        socklen_t remoteLength = sizeof remote;
        // A UDP or listening socket can hold the same port number, so the type must be stream and
        // a peer must exist.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0)
            return fd;
    }
    return -1;
}

long unreadBytes(std::int64_t socket) {
    int count = 0;
    // FIONREAD counts the queued bytes without consuming them. waitUntilRead tests for more than
    // 0, so a failed query ends that half of its wait.
    return ::ioctl(static_cast<int>(socket), FIONREAD, &count) == 0 ? count : -1;
}

} // namespace fuzz
