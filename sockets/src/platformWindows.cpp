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

int systemFamily(AddressFamily family) {
    return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
}

// Each class starts Windows Sockets once with its own version request. WSACleanup is never called: a clean-up
// registered with atexit in a DLL runs when the DLL is unloaded, under the loader lock, where Windows Sockets must
// not be called; and at process exit the system releases the interface anyway.
void startup(std::once_flag& flag, WORD version) {
    std::call_once(flag, [version] {
        WSADATA data;
        (void)::WSAStartup(version, &data);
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

namespace {

// Overlapped, as socket() makes them, so a blocked call can be cancelled from another thread; and not inherited by
// programs the process starts.
SOCKET openSocket(AddressFamily family, int type, int protocol) {
    return ::WSASocketW(systemFamily(family), type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Turns off one of the reports Windows makes on a UDP socket after an ICMP answer to an earlier send (port
// unreachable: SIO_UDP_CONNRESET; time to live exceeded: SIO_UDP_NETRESET). Each would fail the next receive, so one
// peer that went away would end a server's receive loop. Where a switch is not available the socket still works,
// with that behaviour; its error must not linger either.
void stopReports(SOCKET socket, DWORD control) {
    BOOL report = FALSE;
    DWORD returned = 0;
    if (::WSAIoctl(socket, control, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr) == SOCKET_ERROR)
        ::WSASetLastError(0);
}

} // namespace

Handle openTcp(AddressFamily family) {
    // Windows opens IPv6 sockets IPv6 only already.
    return toHandle(openSocket(family, SOCK_STREAM, 0));
}
Handle openUdp(AddressFamily family) {
    const SOCKET socket = openSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (socket != INVALID_SOCKET) {
        stopReports(socket, SIO_UDP_CONNRESET);
#ifdef SIO_UDP_NETRESET
        stopReports(socket, SIO_UDP_NETRESET);
#else
        stopReports(socket, _WSAIOW(IOC_VENDOR, 15));
#endif
    }
    return toHandle(socket);
}

int setDualStack(Handle handle, bool acceptIPv4) {
    DWORD only = acceptIPv4 ? 0 : 1;
    return ::setsockopt(sk(handle), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof(only)) == 0
               ? 0
               : -1;
}

void closeHandle(Handle handle) {
    if (handle != invalidHandle) (void)::closesocket(sk(handle));
}

void shutdownBoth(Handle handle) {
    (void)::shutdown(sk(handle), SD_BOTH);
}

// A blocked accept (and recvfrom on an unconnected socket) does not return on shutdown; cancelling the I/O the
// handle has under way does wake it, and leaves the handle open, so its number cannot pass to another socket while
// a call still holds it.
void wakeBlockedCalls(Handle handle) {
    (void)::CancelIoEx(reinterpret_cast<HANDLE>(sk(handle)), nullptr);
}

// A cancel reaches only the calls under way; one that begins just after it blocks. So the caller wakes again while
// calls are in progress.
bool wakingLasts() {
    return false;
}

void setNonBlocking(Handle handle, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    (void)::ioctlsocket(sk(handle), FIONBIO, &mode);
}

int connectTo(Handle handle, const Endpoint& remote) {
    const SocketAddress address = toSocketAddress(remote, systemFamily(remote.family()));
    return ::connect(sk(handle), address.get(), address.size) == 0 ? 0 : -1;
}

int waitConnectsFinished(const Handle* handles, std::size_t count, std::uint32_t timeoutMs, bool* finished) {
    // Windows reports a connect that failed (refused, unreachable) only in the exception set, never as writable, so
    // both sets are watched; otherwise a refusal would sit out the whole time-out. The pending error then decides.
    // Windows' fd_set is an array of at most FD_SETSIZE handles, more than the attempts of one connect.
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
        FD_SET(sk(handles[i]), &writeSet);
        FD_SET(sk(handles[i]), &exceptSet);
        finished[i] = false;
    }
    timeval limit;
    limit.tv_sec = static_cast<long>(timeoutMs / 1000);
    limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    const int result = ::select(0, nullptr, &writeSet, &exceptSet, &limit);
    if (result == SOCKET_ERROR) return -1;
    int done = 0;
    for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
        finished[i] = FD_ISSET(sk(handles[i]), &writeSet) || FD_ISSET(sk(handles[i]), &exceptSet);
        done += finished[i] ? 1 : 0;
    }
    return done;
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

int bindTo(Handle handle, const Endpoint& local) {
    const SocketAddress address = toSocketAddress(local, systemFamily(local.family()));
    return ::bind(sk(handle), address.get(), address.size) == 0 ? 0 : -1;
}

int listenOn(Handle handle, int backlog) {
    return ::listen(sk(handle), backlog) == 0 ? 0 : -1;
}

Handle acceptOn(Handle handle) {
    const SOCKET accepted = ::accept(sk(handle), nullptr, nullptr);
    // An accepted socket takes over the listening socket's attributes; made sure of, since inheriting it would let
    // a started program hold the connection open.
    if (accepted != INVALID_SOCKET)
        (void)::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return toHandle(accepted);
}

AcceptFailure classifyAcceptFailure(int code) {
    if (code == WSAEMFILE || code == WSAENOBUFS) return AcceptFailure::BACK_OFF;
    if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENETDOWN || code == WSAETIMEDOUT)
        return AcceptFailure::RETRY;
    return AcceptFailure::FATAL;
}

void setNoDelay(Handle handle, bool on) {
    BOOL value = on ? TRUE : FALSE;
    (void)::setsockopt(sk(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof(value));
}

void setKeepAlive(Handle handle, bool on) {
    BOOL value = on ? TRUE : FALSE;
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof(value));
}

void setReceiveTimeout(Handle handle, std::uint32_t ms) {
    DWORD value = ms;
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof(value));
}

void setSendTimeout(Handle handle, std::uint32_t ms) {
    DWORD value = ms;
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof(value));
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

std::int64_t sendGather(Handle handle, const ByteSpan* parts, std::size_t count, std::uint64_t& sent) {
    std::vector<WSABUF> buffers;
    const std::uint64_t total = toBuffers(parts, count, buffers);
    sent = 0;
    if (total == 0) return 0;
    std::size_t first = 0;
    while (sent < total) {
        DWORD taken = 0;
        const std::size_t batch = std::min<std::size_t>(buffers.size() - first, maxGatherParts());
        // No retry on WSAEINTR: Windows has no signals, so it means the blocking call was cancelled, typically
        // because another thread closed the handle, whose value may already belong to another socket.
        if (::WSASend(sk(handle), buffers.data() + first, static_cast<DWORD>(batch), &taken, 0, nullptr, nullptr) ==
            SOCKET_ERROR) {
            // A timed-out send does not tell how much of it went out: counted as sent, since the stream may have
            // been cut.
            if (::WSAGetLastError() == WSAETIMEDOUT) sent = total;
            return -1;
        }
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

namespace {

// Windows has no per-call "do not wait" flag: a zero wait for readability first tells whether a receive would block.
bool readableNow(Handle handle) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(sk(handle), &readSet);
    timeval none{0, 0};
    const int result = ::select(0, &readSet, nullptr, nullptr, &none);
    if (result == 0) ::WSASetLastError(WSAEWOULDBLOCK);
    return result != 0; // a failed wait lets the call that follows report the error
}

} // namespace

Handle acceptAvailable(Handle handle) {
    // A zero wait rather than a non-blocking listening socket, whose mode Windows passes on to the connections.
    if (!readableNow(handle)) return invalidHandle;
    return acceptOn(handle);
}

std::int64_t receiveSome(Handle handle, void* data, std::size_t capacity) {
    const int result = ::recv(sk(handle), static_cast<char*>(data), static_cast<int>(capacity), 0);
    return result == SOCKET_ERROR ? -1 : result;
}

void setBufferSizes(Handle handle, int bytes) {
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    (void)::setsockopt(sk(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

std::int64_t sendTo(Handle handle, AddressFamily socketFamily, const Endpoint& to, const ByteSpan* parts,
                    std::size_t count) {
    const SocketAddress address = toSocketAddress(to, systemFamily(socketFamily));
    std::vector<WSABUF> buffers;
    (void)toBuffers(parts, count, buffers);
    DWORD sent = 0;
    if (::WSASendTo(sk(handle), buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0, address.get(),
                    address.size, nullptr, nullptr) == SOCKET_ERROR)
        return -1;
    return static_cast<std::int64_t>(sent);
}

std::int64_t receiveFrom(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated) {
    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    int size = sizeof(address);
    int result;
    do {
        size = sizeof(address);
        result = ::recvfrom(sk(handle), static_cast<char*>(data), static_cast<int>(capacity), 0,
                            reinterpret_cast<sockaddr*>(&address), &size);
        // Reports of an ICMP answer to an earlier send, where they could not be switched off: no datagram of
        // anyone's, and no failure of this socket.
    } while (result == SOCKET_ERROR && (::WSAGetLastError() == WSAECONNRESET || ::WSAGetLastError() == WSAENETRESET));
    sender = fromSocketAddress(reinterpret_cast<const sockaddr*>(&address));
    // Windows fails an oversized datagram with WSAEMSGSIZE (filling the sender); the last error stays set for the
    // caller's translation.
    truncated = result == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE;
    return result == SOCKET_ERROR ? -1 : result;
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

void* allocatePages(std::size_t size) {
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void* pages, std::size_t size) {
    (void)size;
    if (pages) (void)::VirtualFree(pages, 0, MEM_RELEASE);
}

std::int64_t receiveAvailable(Handle handle, void* data, std::size_t capacity) {
    if (!readableNow(handle)) return -1;
    return receiveSome(handle, data, capacity);
}

std::int64_t receiveFromAvailable(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated) {
    if (!readableNow(handle)) {
        truncated = false;
        return -1;
    }
    return receiveFrom(handle, data, capacity, sender, truncated);
}

// Not available on Windows yet: a version that polled with WSAPoll (or select) from several loop threads corrupted
// the heap under Wine in a test with many connections, for a reason not found, so no loop starts here and every
// socket operation given a loop reports NOT_READY.
struct Poller::State {};

Poller::Poller() : state_(new State) {}
Poller::~Poller() = default;

bool Poller::valid() const {
    return false;
}

bool Poller::watch(Handle, std::uint64_t) {
    return false;
}

void Poller::rearm(Handle, std::uint64_t) {}

void Poller::unwatch(Handle) {}

void Poller::wait(std::vector<std::uint64_t>&) {}

void Poller::wake() {}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
