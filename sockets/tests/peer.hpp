// SPDX-License-Identifier: MIT
// Plain system sockets for the tests: the other end of a connection or datagram exchange, so the tests see the
// exact bytes the library sends and can feed it crafted byte streams. Every wait is bounded.
#pragma once

#include <lumoUtils/sockets.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace peer {

using Handle = std::int64_t;
constexpr Handle none = -1;

// The bytes of one packet frame, written out by hand so the tests do not trust the library's own framing.
inline std::string frameBytes(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string bytes = "|";
    bytes += static_cast<char>(n >> 24);
    bytes += static_cast<char>(n >> 16);
    bytes += static_cast<char>(n >> 8);
    bytes += static_cast<char>(n);
    return bytes + payload + "|";
}

// The numeric form of 127.0.0.1.
std::uint32_t loopback();

// A TCP listener on 127.0.0.1 with a port the system picks.
Handle tcpListen(std::uint16_t& port, int backlog = 8);
// Connects to 127.0.0.1:port (blocking, bounded by the system); none on failure.
Handle tcpConnect(std::uint16_t port);
// Starts a connect that need not complete (for filling a listener's backlog); none on failure.
Handle tcpConnectNonBlocking(std::uint16_t port);
// Accepts within timeoutMs; none on time-out.
Handle tcpAccept(Handle listener, int timeoutMs = 5000);
void setNoDelay(Handle handle);
bool sendAll(Handle handle, const std::string& bytes);
// One recv() of at most `size` bytes, blocking: the byte count, 0 when the peer closed the connection, or -1 on
// failure with `failure` set to what the library reports for it (NOT_READY for a reset, NOT_CONNECTED for an
// aborted connection, IN_PROGRESS when the call would block, UNKNOWN otherwise).
std::int64_t receiveSome(Handle handle, char* data, std::size_t size, lumoUtils::LumoError& failure);
// Reads until `count` bytes have arrived, the peer closed, or timeoutMs passed; returns what arrived.
std::string receiveExactly(Handle handle, std::size_t count, int timeoutMs = 5000);
// Reads everything until the peer closes (or timeoutMs passes).
std::string receiveUntilClosed(Handle handle, int timeoutMs = 5000);
// Whether anything (data or close) arrives within timeoutMs.
bool readable(Handle handle, int timeoutMs);
// Close with SO_LINGER 0: the peer sees a reset.
void abortiveClose(Handle handle);
void close(Handle handle);

// A UDP socket bound to 127.0.0.1 with a port the system picks.
Handle udpBind(std::uint16_t& port);
bool udpSend(Handle handle, std::uint16_t port, const std::string& bytes);
// One datagram within timeoutMs; false on time-out.
bool udpReceive(Handle handle, std::string& bytes, std::uint16_t& fromPort, int timeoutMs = 5000);

// Whether a receive after the peer's abortive close (SO_LINGER 0) may see an orderly close instead of a reset:
// Wine's Windows Sockets return 0 there where Windows and POSIX systems report the reset.
bool resetMayLookLikeClose();

// How many descriptors this process has open; -1 where the system offers no count.
int openDescriptorCount();

// A socket option of this process's TCP connection from local port `localPort` to peer port `remotePort` (the
// library's own socket, found among the process's descriptors): 1 on, 0 off, -1 when it cannot be found (always,
// where the system offers no list of descriptors).
enum class TcpOption { NO_DELAY, KEEP_ALIVE };
int tcpOptionOf(std::uint16_t localPort, std::uint16_t remotePort, TcpOption option);

// A port on which nothing listens right now (bound once, then released).
std::uint16_t unusedTcpPort();
// A UDP port on 127.0.0.1 with no socket bound to it right now (bound once, then released); 0 on failure.
std::uint16_t closedUdpPort();

// Starts `socket` listening on a free port, retrying on ADDRESS_IN_USE; returns the port, or 0 on failure.
std::uint16_t listenOnFreePort(lumoUtils::sockets::TcpSocket& socket, std::int32_t backlog, bool acceptMultiple,
                               lumoUtils::sockets::TcpSocket::ConnectionCallback callback);

// Runs `call` on a thread of its own and waits at most timeoutMs for it; when it has not finished by then,
// `unblock` is run (closing the socket, so the call returns) before the thread is joined. Returns whether the call
// finished by itself in time.
template <typename Call, typename Unblock> bool finishesWithin(int timeoutMs, Call call, Unblock unblock) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        call();
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    if (!inTime) unblock();
    runner.join();
    return inTime;
}

} // namespace peer
