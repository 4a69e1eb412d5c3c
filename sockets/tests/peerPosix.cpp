// SPDX-License-Identifier: MIT
// Plain POSIX sockets for the tests.
#include "peer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

namespace {

sockaddr_in address(std::uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return result;
}

// Asks the system which port a bind to port 0 received; 0 means the query failed.
std::uint16_t boundPort(int fd) {
    sockaddr_in result;
    socklen_t size = sizeof(result);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&result), &size) != 0) return 0;
    return ntohs(result.sin_port);
}

// A close or an error on the descriptor also makes poll() return above 0, so true means the next
// call will not block, not that data is there. A signal restarts the wait instead of counting as a
// time-out.
bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

} // namespace

// Kept in network byte order: the bytes in memory are 127, 0, 0, 1 on every host, which a
// little-endian machine reads as 0x0100007F.
std::uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

Handle tcpListen(std::uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return none;
    sockaddr_in local = address(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return none;
    }
    port = boundPort(fd);
    return fd;
}

Handle tcpConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return none;
    sockaddr_in remote = address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::close(fd);
        return none;
    }
    return fd;
}

// The handle stays non-blocking after the connect, so a later receiveSome() on it reports
// IN_PROGRESS when nothing has arrived.
Handle tcpConnectNonBlocking(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return none;
    sockaddr_in remote = address(port);
    // EINPROGRESS is the normal answer here: the handshake has started and goes on in the
    // background.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return none;
    }
    return fd;
}

Handle tcpAccept(Handle listener, int timeoutMs) {
    // accept() on this blocking listener has no time limit of its own, so the wait comes first.
    if (!waitReadable(static_cast<int>(listener), timeoutMs)) return none;
    const int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
    return fd < 0 ? none : fd;
}

void setNoDelay(Handle handle) {
    int one = 1;
    (void)::setsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool sendAll(Handle handle, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take fewer bytes than offered, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return; without it SIGPIPE would end
        // the whole test process.
        const ssize_t result = ::send(static_cast<int>(handle), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

std::int64_t receiveSome(Handle handle, char* data, std::size_t size, lumoUtils::LumoError& failure) {
    const ssize_t received = ::recv(static_cast<int>(handle), data, size, 0);
    // `failure` is left untouched on this path, also for the 0 of an orderly close.
    if (received >= 0) return received;
    if (errno == ECONNRESET) {
        failure = lumoUtils::NOT_READY;
    } else if (errno == ECONNABORTED) {
        failure = lumoUtils::NOT_CONNECTED;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) {
        failure = lumoUtils::IN_PROGRESS;
    } else {
        failure = lumoUtils::UNKNOWN;
    }
    return -1;
}

// The deadline is fixed once and the remaining time worked out anew for each round, so a peer that
// trickles single bytes cannot stretch the wait beyond timeoutMs.
std::string receiveExactly(Handle handle, std::size_t count, int timeoutMs) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    while (result.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The check for left <= 0 must come before the wait, because poll() takes a negative
        // time-out as no limit at all.
        if (left <= 0 || !waitReadable(static_cast<int>(handle), static_cast<int>(left))) break;
        // Never asks for more than is missing, so bytes after `count` stay in the socket for the
        // next read. For a count of 70000 the first recv() asks for 65536 and, if that is filled,
        // the second for 4464.
        const std::size_t want = std::min(sizeof(chunk), count - result.size());
        const ssize_t received = ::recv(static_cast<int>(handle), chunk, want, 0);
        if (received <= 0) break;
        result.append(chunk, static_cast<std::size_t>(received));
    }
    return result;
}

// Close, error and time-out all end the loop alike, so the result alone does not tell which one it
// was.
std::string receiveUntilClosed(Handle handle, int timeoutMs) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !waitReadable(static_cast<int>(handle), static_cast<int>(left))) break;
        const ssize_t received = ::recv(static_cast<int>(handle), chunk, sizeof(chunk), 0);
        if (received <= 0) break;
        result.append(chunk, static_cast<std::size_t>(received));
    }
    return result;
}

bool readable(Handle handle, int timeoutMs) {
    return waitReadable(static_cast<int>(handle), timeoutMs);
}

void abortiveClose(Handle handle) {
    // Switches lingering on with zero seconds. It has to be set before the close, which then drops
    // unsent data and sends a reset instead of the orderly end.
    linger option{1, 0};
    (void)::setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    ::close(static_cast<int>(handle));
}

void close(Handle handle) {
    // Ignores `none`, so a caller may pass on the result of a failed open. The leading :: picks
    // the system call; a plain close would name this function again.
    if (handle >= 0) ::close(static_cast<int>(handle));
}

Handle udpBind(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return none;
    sockaddr_in local = address(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return none;
    }
    // Asks for 4194304 bytes (4 MiB) so bursts of datagrams fit while the test is not reading. The
    // result is ignored because the socket works with a smaller buffer too.
    int size = 1 << 22;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    port = boundPort(fd);
    return fd;
}

bool udpSend(Handle handle, std::uint16_t port, const std::string& bytes) {
    sockaddr_in remote = address(port);
    // A datagram is sent whole or not at all, so only the full length counts as success; an empty
    // one succeeds with 0 == 0.
    return ::sendto(static_cast<int>(handle), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                    sizeof(remote)) == static_cast<ssize_t>(bytes.size());
}

bool udpReceive(Handle handle, std::string& bytes, std::uint16_t& fromPort, int timeoutMs) {
    if (!waitReadable(static_cast<int>(handle), timeoutMs)) return false;
    // Larger than the 65535 bytes a UDP datagram can reach, so none is cut short.
    std::string buffer(70000, '\0');
    sockaddr_in from;
    socklen_t size = sizeof(from);
    const ssize_t received =
        ::recvfrom(static_cast<int>(handle), &buffer[0], buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // 0 is a valid result, an empty datagram, and returns true with `bytes` empty.
    if (received < 0) return false;
    bytes.assign(buffer.data(), static_cast<std::size_t>(received));
    fromPort = ntohs(from.sin_port);
    return true;
}

bool resetMayLookLikeClose() {
    return false;
}

int openDescriptorCount() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(folder);
    return count - 1; // the folder's own descriptor
}

// Both ends of a loopback connection can be in this process, so the order of the ports decides
// which is meant. With a client on 40000 connected to 5000, (40000, 5000) finds the client's
// socket and (5000, 40000) the accepted one.
int tcpOptionOf(std::uint16_t localPort, std::uint16_t remotePort, TcpOption option) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localSize = sizeof(local);
        socklen_t remoteSize = sizeof(remote);
        // Descriptors that are no sockets fail getsockname(), and listeners or unconnected sockets
        // fail getpeername(), so both kinds are passed over here.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
            ntohs(local.sin_port) != localPort || ntohs(remote.sin_port) != remotePort)
            continue;
        int value = 0;
        socklen_t size = sizeof(value);
        const bool ok = option == TcpOption::NO_DELAY ? ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0
                                                      : ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &size) == 0;
        // The option may come back as any non-zero number when on, so it is reduced to 1. If
        // getsockopt() failed, `found` keeps its -1.
        if (ok) found = value != 0 ? 1 : 0;
        break;
    }
    ::closedir(folder);
    return found;
}

// When tcpListen() fails before it sets the port, 0 is returned, which listenOnFreePort() takes as
// a reason to try again.
std::uint16_t unusedTcpPort() {
    std::uint16_t port = 0;
    const Handle listener = tcpListen(port, 1);
    close(listener);
    return port;
}

} // namespace peer
