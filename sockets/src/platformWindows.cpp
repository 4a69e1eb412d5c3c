// SPDX-License-Identifier: MIT
// The Windows Sockets 2 implementation of the lumo_sockets platform layer.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// Needs winsock2.h first.
#include <mswsock.h>
// Needs winsock2.h first; declares the interface name and index conversions.
#include <iphlpapi.h>

#include "platform.hpp"
#include "sockaddrCodec.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

SOCKET sk(Handle handle) {
    return handle == invalidHandle ? INVALID_SOCKET : static_cast<SOCKET>(handle);
}

Handle toHandle(SOCKET socket) {
    return socket == INVALID_SOCKET ? invalidHandle : static_cast<Handle>(socket);
}

sockaddr_in makeAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip;
    return address;
}

void cleanup() {
    (void)::WSACleanup();
}

// Each class starts Windows Sockets with its own version request and registers its own clean-up, so the
// interface stays up until the last registered clean-up at process end (or library unload).
void startup(std::once_flag& flag, WORD version) {
    std::call_once(flag, [version] {
        WSADATA data;
        (void)::WSAStartup(version, &data);
        std::atexit(cleanup);
    });
}

std::once_flag tcpStartup;
std::once_flag udpStartup;

} // namespace

void startupForTcp() {
    startup(tcpStartup, 0x0202);
}
void startupForUdp() {
    startup(udpStartup, 0x0002);
}

int lastErrorCode() {
    return ::WSAGetLastError();
}
void clearLastError() {
    ::WSASetLastError(0);
    errno = 0;
}
LumoError translateLastError() {
    return translateWindowsError(::WSAGetLastError());
}

Handle openTcp() {
    return toHandle(::socket(AF_INET, SOCK_STREAM, 0));
}
Handle openUdp() {
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket != INVALID_SOCKET) {
        // By default Windows turns the "port unreachable" answer to an earlier sendto into WSAECONNRESET on the
        // next recvfrom, so one peer that went away would end a server's receive loop. Where the switch is not
        // available the socket still works, only with that behaviour; its error must not linger either.
        BOOL reportUnreachable = FALSE;
        DWORD returned = 0;
        if (::WSAIoctl(socket, SIO_UDP_CONNRESET, &reportUnreachable, sizeof(reportUnreachable), nullptr, 0, &returned,
                       nullptr, nullptr) == SOCKET_ERROR)
            ::WSASetLastError(0);
    }
    return toHandle(socket);
}

void closeHandle(Handle handle) {
    if (handle != invalidHandle) (void)::closesocket(sk(handle));
}

void shutdownBoth(Handle handle) {
    (void)::shutdown(sk(handle), SD_BOTH);
}

// A blocked accept (and recvfrom on an unconnected socket) returns only when the handle is closed.
bool shutdownWakesBlockedCalls() {
    return false;
}

void setNonBlocking(Handle handle, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    (void)::ioctlsocket(sk(handle), FIONBIO, &mode);
}

int connectTo(Handle handle, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = makeAddress(ip, port);
    return ::connect(sk(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : -1;
}

int waitConnectFinished(Handle handle, std::uint32_t timeoutMs) {
    // Windows reports a connect that failed (refused, unreachable) only in the exception set, never as writable, so
    // both sets are watched; otherwise a refusal would sit out the whole time-out. The pending error then decides.
    // Windows' fd_set is an array of handles, so select has no descriptor-number limit here.
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(sk(handle), &writeSet);
    FD_SET(sk(handle), &exceptSet);
    timeval limit;
    limit.tv_sec = static_cast<long>(timeoutMs / 1000);
    limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    const int result = ::select(0, nullptr, &writeSet, &exceptSet, &limit);
    return result == SOCKET_ERROR ? -1 : result;
}

int pendingError(Handle handle, int& error) {
    int value = 0;
    int size = sizeof(value);
    if (::getsockopt(sk(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0) return -1;
    error = value;
    return 0;
}

int setListenAddressOptions(Handle handle) {
    // SO_REUSEADDR on Windows would let another socket take over a live listening port; the exclusive form is the
    // safe one, and a port in TIME_WAIT can be bound again without it.
    BOOL one = TRUE;
    return ::setsockopt(sk(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                        sizeof(one)) == 0
               ? 0
               : -1;
}

int bindAny(Handle handle, std::uint16_t port) {
    const sockaddr_in address = makeAddress(htonl(INADDR_ANY), port);
    return ::bind(sk(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : -1;
}

int listenOn(Handle handle, int backlog) {
    return ::listen(sk(handle), backlog) == 0 ? 0 : -1;
}

Handle acceptOn(Handle handle) {
    return toHandle(::accept(sk(handle), nullptr, nullptr));
}

std::size_t maxGatherParts() {
    return 256;
}

namespace {

// Windows Sockets buffers of at most 1 GiB each: a piece longer than that is split over several.
constexpr std::size_t maxBufferLength = std::size_t(1) << 30;

std::uint64_t toBuffers(const ByteSpan* parts, std::size_t count, std::vector<WSABUF>& buffers) {
    std::uint64_t total = 0;
    buffers.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const char* bytes = static_cast<const char*>(parts[i].data);
        std::size_t left = parts[i].size;
        total += left;
        while (left != 0) {
            const std::size_t length = left < maxBufferLength ? left : maxBufferLength;
            WSABUF buffer;
            buffer.len = static_cast<ULONG>(length);
            buffer.buf = const_cast<char*>(bytes);
            buffers.push_back(buffer);
            bytes += length;
            left -= length;
        }
    }
    return total;
}

} // namespace

std::int64_t sendGather(Handle handle, const ByteSpan* parts, std::size_t count) {
    std::vector<WSABUF> buffers;
    const std::uint64_t total = toBuffers(parts, count, buffers);
    if (total == 0) return 0;
    std::uint64_t sent = 0;
    std::size_t first = 0;
    while (sent < total) {
        DWORD taken = 0;
        const std::size_t batch = std::min<std::size_t>(buffers.size() - first, maxGatherParts());
        // No retry on WSAEINTR: Windows has no signals, so it means the blocking call was cancelled, typically
        // because another thread closed the handle, whose value may already belong to another socket.
        if (::WSASend(sk(handle), buffers.data() + first, static_cast<DWORD>(batch), &taken, 0, nullptr, nullptr) ==
            SOCKET_ERROR)
            return -1;
        if (taken == 0) return 0;
        sent += taken;
        std::size_t left = taken;
        while (first < buffers.size() && left >= buffers[first].len) {
            left -= buffers[first].len;
            ++first;
        }
        if (left != 0) {
            buffers[first].buf += left;
            buffers[first].len -= static_cast<ULONG>(left);
        }
    }
    return static_cast<std::int64_t>(sent);
}

std::int64_t receiveSome(Handle handle, void* data, std::size_t capacity) {
    const int result = ::recv(sk(handle), static_cast<char*>(data), static_cast<int>(capacity), 0);
    return result == SOCKET_ERROR ? -1 : result;
}

void setBufferSizes(Handle handle, int bytes) {
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

std::int64_t sendTo(Handle handle, std::uint32_t ip, std::uint16_t port, const ByteSpan* parts, std::size_t count) {
    const sockaddr_in address = makeAddress(ip, port);
    std::vector<WSABUF> buffers;
    (void)toBuffers(parts, count, buffers);
    DWORD sent = 0;
    if (::WSASendTo(sk(handle), buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof(address), nullptr, nullptr) == SOCKET_ERROR)
        return -1;
    return static_cast<std::int64_t>(sent);
}

std::int64_t receiveFrom(Handle handle, void* data, std::size_t capacity, std::uint32_t& ip, std::uint16_t& port,
                         bool& truncated) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    int size = sizeof(address);
    const int result = ::recvfrom(sk(handle), static_cast<char*>(data), static_cast<int>(capacity), 0,
                                  reinterpret_cast<sockaddr*>(&address), &size);
    ip = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    // Windows fails an oversized datagram with WSAEMSGSIZE (filling the sender); the last error stays set for the
    // caller's translation.
    truncated = result == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE;
    return result == SOCKET_ERROR ? -1 : result;
}

namespace {

// getsockname and getpeername share this shape; only IPv4 answers count.
template <typename Query> bool queryAddress(Query query, Handle handle, std::uint32_t& ip, std::uint16_t& port) {
    sockaddr_in address;
    int size = sizeof(address);
    if (query(sk(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
        return false;
    ip = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return true;
}

} // namespace

bool localAddress(Handle handle, std::uint32_t& ip, std::uint16_t& port) {
    return queryAddress(::getsockname, handle, ip, port);
}

bool peerAddress(Handle handle, std::uint32_t& ip, std::uint16_t& port) {
    return queryAddress(::getpeername, handle, ip, port);
}

std::uint32_t parseAddress(const char* text) {
    // Like the resolver below, usable before any socket object has started Windows Sockets.
    startupForTcp();
    return ::inet_addr(text);
}

std::vector<std::uint32_t> resolveAll(const std::string& name, std::string* canonicalName) {
    // The resolver needs Windows Sockets started, also when no socket object exists yet.
    startupForTcp();
    std::vector<std::uint32_t> result;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (canonicalName) hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (canonicalName && entry->ai_canonname && canonicalName->empty()) *canonicalName = entry->ai_canonname;
        if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
        result.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    return result;
}

std::string hostName() {
    startupForTcp();
    char name[256];
    if (::gethostname(name, sizeof(name)) != 0) return std::string();
    name[sizeof(name) - 1] = '\0';
    return std::string(name);
}

std::uint32_t interfaceIndex(const std::string& name) {
    return ::if_nametoindex(name.c_str());
}

std::string interfaceName(std::uint32_t index) {
    char name[IF_MAX_STRING_SIZE + 1] = {};
    return ::if_indextoname(index, name) ? std::string(name) : std::string();
}

bool dualStackAvailable() {
    startupForTcp();
    const SOCKET socket = ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (socket == INVALID_SOCKET) return false;
    DWORD zero = 0;
    const bool ok =
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof(zero)) == 0;
    (void)::closesocket(socket);
    return ok;
}

void resolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& out) {
    // The resolver needs Windows Sockets started, also when no socket object exists yet.
    startupForTcp();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (!entry->ai_addr) continue;
        const Endpoint endpoint = fromSocketAddress(entry->ai_addr);
        if (endpoint.valid()) out.push_back(EndpointAccess::withPort(endpoint, port));
    }
    ::freeaddrinfo(list);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
