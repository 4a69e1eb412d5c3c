// SPDX-License-Identifier: MIT
// The operating-system layer of lumo_sockets: everything the socket logic needs from the system, without OS headers.
#pragma once

#include <lumoUtils/common.hpp>
#include <lumoUtils/endpoint.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Wide enough for a Windows SOCKET; all bits set is "no socket" on every platform.
using Handle = std::uint64_t;
constexpr Handle invalidHandle = ~Handle(0);

// Start the system's socket interface once per process for each class (a no-op where none is needed).
void startupForTcp();
void startupForUdp();

// The calling thread's last socket error, raw and translated; clearLastError() zeroes it before a call.
int lastErrorCode();
void clearLastError();
LumoError translateLastError();

// Translation tables, plain functions so every code can be checked directly. The POSIX one exists in POSIX builds.
LumoError translateWindowsError(int code);
LumoError translatePosixError(int code);

// Returns invalidHandle on failure. An IPv6 socket starts IPv6 only (see setDualStack()).
Handle openTcp(AddressFamily family = AddressFamily::IPv4);
Handle openUdp(AddressFamily family = AddressFamily::IPv4);
// Whether an IPv6 socket also takes IPv4 peers (as IPv4-mapped addresses); set before bind. 0 or -1.
int setDualStack(Handle handle, bool acceptIPv4);
// Close without shutdown; never retried.
void closeHandle(Handle handle);
// Both directions; failure ignored.
void shutdownBoth(Handle handle);
// Wakes a receive, send or accept blocked on the handle in another thread, without closing the handle (where a
// shutdown does not already do so).
void wakeBlockedCalls(Handle handle);
// Whether that wake holds for calls that begin later too (a shutdown does); otherwise it must be repeated for as
// long as calls are in progress.
bool wakingLasts();
void setNonBlocking(Handle handle, bool nonBlocking);

// 0 on success, -1 on failure with the last error set.
// `remote` has the family the socket was opened with.
int connectTo(Handle handle, const Endpoint& remote);
// Waits up to timeoutMs (the whole of it, also when a signal interrupts the wait) for any of the non-blocking
// connects of `handles` to finish; `finished[i]` tells which (connected, or failed with a pending error that
// pendingError() reads). > 0 when one has, 0 on time-out, < 0 when the wait itself fails.
int waitConnectsFinished(const Handle* handles, std::size_t count, std::uint32_t timeoutMs, bool* finished);
// The socket's pending error into `error`; 0 on success, -1 when the query itself fails.
int pendingError(Handle handle, int& error);

// Listening sockets may rebind a port in TIME_WAIT but never share a port with another live socket.
int setListenAddressOptions(Handle handle);
int bindTo(Handle handle, const Endpoint& local);
inline int bindAny(Handle handle, std::uint16_t port) {
    return bindTo(handle, Endpoint::anyIPv4(port));
}
int listenOn(Handle handle, int backlog);
// The accepted connection is not inherited by programs the process starts.
Handle acceptOn(Handle handle);
// acceptOn() that returns at once: invalidHandle with the would-block error (IN_PROGRESS) when no client waits.
Handle acceptAvailable(Handle handle);

// What a failed accept means for the listener: the end (FATAL), a fault of one pending connection that the next
// accept goes past (RETRY), or a passing shortage of descriptors or memory to wait out (BACK_OFF).
enum class AcceptFailure { FATAL, RETRY, BACK_OFF };
AcceptFailure classifyAcceptFailure(int code);

// Socket options; failures are ignored (the socket works on without them). A time-out of 0 means none; a receive
// or send that times out fails with an error that translates to IN_PROGRESS or TIMEOUT.
void setNoDelay(Handle handle, bool on);
void setKeepAlive(Handle handle, bool on);
void setReceiveTimeout(Handle handle, std::uint32_t ms);
void setSendTimeout(Handle handle, std::uint32_t ms);

// One piece of a gather write.
struct ByteSpan {
    const void* data;
    std::size_t size;
};

// The most pieces one gather call takes.
std::size_t maxGatherParts();

// Sends all bytes of `parts` in order as one stream write, handed to the system in one gather call and completed
// by further calls when the system takes less (or a signal interrupts it); never raises a signal. Returns the count
// sent, 0 when the system accepted nothing (also for no bytes at all), -1 on failure with the last error set;
// `sent` counts the bytes that went out in every case (all of them when the system cannot tell, as after a timed-out
// send on Windows).
std::int64_t sendGather(Handle handle, const ByteSpan* parts, std::size_t count, std::uint64_t& sent);
// One receive of at most `capacity` bytes: count, 0 for an orderly close, -1 on failure.
std::int64_t receiveSome(Handle handle, void* data, std::size_t capacity);

// receiveSome() that returns at once: -1 with the would-block error (IN_PROGRESS) when nothing has arrived.
std::int64_t receiveAvailable(Handle handle, void* data, std::size_t capacity);

void setBufferSizes(Handle handle, int bytes);
// One datagram made of `parts` (at most a few) to `to` from a socket of `socketFamily` (an IPv4 destination of an
// IPv6 socket goes as its IPv4-mapped address); returns the count sent or -1.
std::int64_t sendTo(Handle handle, AddressFamily socketFamily, const Endpoint& to, const ByteSpan* parts,
                    std::size_t count);
// One datagram of at most `capacity` bytes. `sender` names the sender (empty when none was reported). `truncated`
// is set when the datagram was longer than `capacity`; the result is then not to be used. Otherwise returns the
// count received or -1.
std::int64_t receiveFrom(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated);

// One datagram of a batch send: its destination and its pieces (at most a few).
struct OutgoingDatagram {
    const Endpoint* to;
    const ByteSpan* parts;
    std::size_t count;
};
// The most datagrams one sendBatch() call takes (1 where the system has no call for several).
std::size_t maxSendBatch();
// Sends `count` datagrams in order, as sendTo() does each; returns how many went (at least the first), or -1 when
// the first failed, with the last error set.
std::int64_t sendBatch(Handle handle, AddressFamily socketFamily, const OutgoingDatagram* datagrams, std::size_t count);

// One datagram of a batch receive: its size, its sender, and whether it was longer than the room it had.
struct ReceivedDatagram {
    std::size_t size = 0;
    Endpoint sender;
    bool truncated = false;
};
// The most datagrams one receiveBatch() call takes (1 where the system has no call for several).
std::size_t maxReceiveBatch();
// Waits for one datagram, then takes it and up to `count` - 1 more that are already waiting, without waiting again:
// datagram i into data + i * capacity, described by out[i]. Returns how many, or -1 on failure with the last error
// set (`out[0].sender` then names the sender when the system reported one).
std::int64_t receiveBatch(Handle handle, std::uint8_t* data, std::size_t capacity, std::size_t count,
                          ReceivedDatagram* out);

// receiveFrom() that returns at once: -1 with the would-block error (IN_PROGRESS) when nothing has arrived.
std::int64_t receiveFromAvailable(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated);

// Readiness of many handles to receive (or accept, or report a failure or the peer's close), for the event loop.
// One thread waits at a time; others may watch, rearm and unwatch meanwhile, which the waiting thread sees.
class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // False when the system gave no means of waiting; nothing else works then.
    bool valid() const;
    // Reports `handle` once, under `key`, when it is ready; false when the system refuses to watch it.
    bool watch(Handle handle, std::uint64_t key);
    // Reports it once more when it is (still or again) ready.
    void rearm(Handle handle, std::uint64_t key);
    // Before the handle closes.
    void unwatch(Handle handle);
    // Waits for reports or wake() and appends the keys reported.
    void wait(std::vector<std::uint64_t>& keys);
    // Makes a wait() under way return, now or at its next start.
    void wake();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Local and peer address of a socket; false when the query fails.
bool localEndpoint(Handle handle, Endpoint& local);
bool peerEndpoint(Handle handle, Endpoint& peer);

// The system's dotted-address parser; 0xFFFFFFFF when the text is no address.
std::uint32_t parseAddress(const char* text);
// Every IPv4 address the resolver lists for `name`, in its order; empty on failure. `canonicalName` receives the
// official name when asked for and reported.
std::vector<std::uint32_t> resolveAll(const std::string& name, std::string* canonicalName);
// This host's own name; empty on failure.
std::string hostName();

// Zeroed pages straight from the system, which get them back on freePages(); nullptr when there are none.
void* allocatePages(std::size_t size);
void freePages(void* pages, std::size_t size);

// The index of a network interface by name, 0 when there is none; and the name of an index, empty when none.
std::uint32_t interfaceIndex(const std::string& name);
std::string interfaceName(std::uint32_t index);
// Whether an IPv6 socket that also accepts IPv4 peers can be opened here.
bool dualStackAvailable();
// Every address of both families the resolver lists for `host` (one per address, in its order), with `port`,
// appended to `out`; nothing on failure.
void resolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& out);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
