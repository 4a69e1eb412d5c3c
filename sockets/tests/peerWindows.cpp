// SPDX-License-Identifier: MIT
// Plain Windows Sockets for the tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "peer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace peer {

namespace {

// Provides the same test peer on Windows Sockets, which must be started once per process before a
// socket can be made. The functions that create sockets therefore call the once-guarded start-up
// first, and the others rely on the handle they get having come from one of those. Handles cross
// the interface as signed 64-bit numbers and are turned back into SOCKET for each system call.
// Timed waits use select() ahead of the blocking call. Descriptor counts and option lookups have
// no counterpart here and answer -1.
void startup() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        (void)::WSAStartup(0x0202, &data);
    });
}

// `none` turns into INVALID_SOCKET here, so a system call given it fails instead of reaching some
// other socket.
SOCKET sk(Handle handle) {
    return static_cast<SOCKET>(handle);
}

sockaddr_in address(std::uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return result;
}

// The size is a plain int in Windows Sockets, not a socklen_t. Returns 0 when the query fails.
std::uint16_t boundPort(SOCKET s) {
    sockaddr_in result;
    int size = sizeof(result);
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&result), &size) != 0) return 0;
    return ntohs(result.sin_port);
}

// Time-out (0) and failure (negative) both give false, while a connection closed by the peer
// counts as readable.
bool waitReadable(SOCKET s, int timeoutMs) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(s, &readSet);
    // select() wants seconds and microseconds apart: 2500 ms becomes 2 s and 500000 µs.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Windows ignores the first argument, which on POSIX would be the highest descriptor plus one.
    return ::select(0, &readSet, nullptr, nullptr, &limit) > 0;
}

// SOCKET is unsigned, so the invalid value needs its own mapping: in a 32-bit build it would widen
// to 4294967295 and no longer equal `none`.
Handle toHandle(SOCKET s) {
    return s == INVALID_SOCKET ? none : static_cast<Handle>(s);
}

} // namespace

std::uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

// The port is read back only after bind() has succeeded, since the system picks it there.
Handle tcpListen(std::uint16_t& port, int backlog) {
    startup();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return none;
    sockaddr_in local = address(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return none;
    }
    port = boundPort(s);
    return toHandle(s);
}

Handle tcpConnect(std::uint16_t port) {
    startup();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return none;
    sockaddr_in remote = address(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::closesocket(s);
        return none;
    }
    return toHandle(s);
}

Handle tcpConnectNonBlocking(std::uint16_t port) {
    startup();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return none;
    // Must be set before connect(), which would otherwise wait for the handshake. There is no flag
    // for it in the socket() call as on Linux.
    u_long mode = 1;
    ::ioctlsocket(s, FIONBIO, &mode);
    sockaddr_in remote = address(port);
    // A connect under way is reported as WSAEWOULDBLOCK here, where POSIX gives EINPROGRESS. The
    // error is read directly after the call, before another socket call can replace it.
    if (::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        ::closesocket(s);
        return none;
    }
    return toHandle(s);
}

Handle tcpAccept(Handle listener, int timeoutMs) {
    if (!waitReadable(sk(listener), timeoutMs)) return none;
    // A failed accept() returns INVALID_SOCKET, which toHandle() turns into `none`, the same
    // answer as a time-out.
    return toHandle(::accept(sk(listener), nullptr, nullptr));
}

void setNoDelay(Handle handle) {
    BOOL one = TRUE;
    (void)::setsockopt(sk(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

bool sendAll(Handle handle, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int result = ::send(sk(handle), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        // A closed connection shows up as an error return; Windows has no SIGPIPE, so no send flag
        // is needed.
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

std::int64_t receiveSome(Handle handle, char* data, std::size_t size, lumoUtils::LumoError& failure) {
    const int received = ::recv(sk(handle), data, static_cast<int>(size), 0);
    if (received >= 0) return received;
    // Windows Sockets report errors through WSAGetLastError(), not errno. The mapping gives the
    // same library codes as the POSIX peer, so a test can compare them without knowing the
    // platform.
    switch (::WSAGetLastError()) {
    case WSAECONNRESET: failure = lumoUtils::NOT_READY; break;
    case WSAECONNABORTED: failure = lumoUtils::NOT_CONNECTED; break;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: failure = lumoUtils::IN_PROGRESS; break;
    default: failure = lumoUtils::UNKNOWN; break;
    }
    return -1;
}

std::string receiveExactly(Handle handle, std::size_t count, int timeoutMs) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Static storage keeps the 64 KiB off the stack, and thread_local gives each thread its own
    // buffer, so receives on several threads do not overwrite each other.
    static thread_local char chunk[65536];
    while (result.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // `left` is counted down from one deadline, so the rounds together stay within timeoutMs
        // however small the pieces are that arrive.
        if (left <= 0 || !waitReadable(sk(handle), static_cast<int>(left))) break;
        // Capped at what is still missing, so later bytes stay queued in the socket for the next
        // call.
        const int want = static_cast<int>(std::min(sizeof(chunk), count - result.size()));
        const int received = ::recv(sk(handle), chunk, want, 0);
        if (received <= 0) break;
        result.append(chunk, static_cast<std::size_t>(received));
    }
    return result;
}

std::string receiveUntilClosed(Handle handle, int timeoutMs) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    static thread_local char chunk[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !waitReadable(sk(handle), static_cast<int>(left))) break;
        const int received = ::recv(sk(handle), chunk, sizeof(chunk), 0);
        // 0 is the peer's orderly close and a negative result an error such as a reset; either way
        // what came before it is returned.
        if (received <= 0) break;
        result.append(chunk, static_cast<std::size_t>(received));
    }
    return result;
}

bool readable(Handle handle, int timeoutMs) {
    return waitReadable(sk(handle), timeoutMs);
}

void abortiveClose(Handle handle) {
    // On with zero seconds: closesocket() then discards unsent data and resets the connection. Set
    // after the close it would have no socket to act on.
    linger option{1, 0};
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof(option));
    ::closesocket(sk(handle));
}

void close(Handle handle) {
    // Compares with `none` only, so the result of a failed open may be passed in, as
    // unusedTcpPort() does.
    if (handle != none) ::closesocket(sk(handle));
}

Handle udpBind(std::uint16_t& port) {
    startup();
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return none;
    sockaddr_in local = address(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::closesocket(s);
        return none;
    }
    int size = 1 << 22;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size));
    port = boundPort(s);
    return toHandle(s);
}

bool udpSend(Handle handle, std::uint16_t port, const std::string& bytes) {
    sockaddr_in remote = address(port);
    return ::sendto(sk(handle), bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&remote),
                    sizeof(remote)) == static_cast<int>(bytes.size());
}

bool udpReceive(Handle handle, std::string& bytes, std::uint16_t& fromPort, int timeoutMs) {
    if (!waitReadable(sk(handle), timeoutMs)) return false;
    // Room for more than the largest UDP datagram; Windows reports one that does not fit as an
    // error, which would end in false below.
    std::string buffer(70000, '\0');
    sockaddr_in from;
    int size = sizeof(from);
    const int received = ::recvfrom(sk(handle), &buffer[0], static_cast<int>(buffer.size()), 0,
                                    reinterpret_cast<sockaddr*>(&from), &size);
    if (received < 0) return false;
    bytes.assign(buffer.data(), static_cast<std::size_t>(received));
    fromPort = ntohs(from.sin_port);
    return true;
}

bool resetMayLookLikeClose() {
    // Wine announces itself through an export of its ntdll.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    // The check is made at run time because the same program may run on Windows or under Wine.
    // GetModuleHandleA() adds no reference, so there is nothing to release.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int tcpOptionOf(std::uint16_t, std::uint16_t, TcpOption) {
    return -1;
}

int openDescriptorCount() {
    return -1;
}

// The listener never accepts a connection, so closing it frees the port at once; a failed listen
// leaves 0.
std::uint16_t unusedTcpPort() {
    std::uint16_t port = 0;
    const Handle listener = tcpListen(port, 1);
    close(listener);
    return port;
}

} // namespace peer
