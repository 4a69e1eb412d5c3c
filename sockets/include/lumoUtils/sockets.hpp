// SPDX-License-Identifier: MIT
// lumo_sockets: IPv4 TCP and UDP sockets with raw and length-framed packet transfer, queued sends and callbacks.
#pragma once

#include <lumoUtils/common.hpp>
#include <lumoUtils/endpoint.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumoUtils {
namespace sockets {

// What stays different on Windows (Windows Sockets 2):
// - close() wakes a call blocked on another thread by cancelling its I/O (CancelIoEx), repeated while calls are
//   under way, since Windows does not end a blocked accept or UDP receive on shutdown; as everywhere, the handle is
//   closed only when the last call has let go of it. A send cancelled that way fails with NOT_READY.
// - The receive and send time-outs are the socket's own (SO_RCVTIMEO, SO_SNDTIMEO). A send that timed out does not
//   tell how much of it went out, so it always shuts the connection down.
// - The socket interface is started once per class (WSAStartup) and never cleaned up: WSACleanup must not run in a
//   library's unload path, under the loader lock, and process exit releases the interface anyway.
// - UDP sockets ignore the ICMP answers to earlier sends (SIO_UDP_CONNRESET and SIO_UDP_NETRESET off).
// - Sockets are not inherited by started programs (WSA_FLAG_NO_HANDLE_INHERIT). Listening sockets use
//   SO_EXCLUSIVEADDRUSE. An empty host name resolves to this host.
// - There are no signals. The accept failures waited out are WSAEMFILE and WSAENOBUFS; WSAECONNRESET and
//   WSAECONNABORTED are passed over.

/// Text form of an IPv4 address given in network byte order (the bytes in memory in dotted order): four decimal
/// numbers without leading zeros joined by dots, e.g. "127.0.0.1". Every value has a text; thread-safe.
LUMO_SOCKETS_API std::string convertIP(const std::uint32_t& ip);

/// Numeric form (network byte order) of a dotted IPv4 text, as the system's address parser reads it (the bytes up to
/// the first zero byte; the short forms that parser accepts, such as "127.1", are accepted too). Returns 0xFFFFFFFF
/// when the text is not an address; "255.255.255.255" gives the same value and every operation of this library
/// treats it as invalid. Thread-safe.
LUMO_SOCKETS_API std::uint32_t convertIP(const std::string& ip);

/// Resolves a host name (or dotted text) to an IPv4 address in network byte order. When the resolver lists several
/// IPv4 addresses, the last one listed is returned; IPv6 entries are ignored. Returns 0xFFFFFFFF when the name
/// cannot be resolved or has no IPv4 address (on Windows an empty name means this host and resolves). Blocks for as
/// long as the system resolver takes; thread-safe.
LUMO_SOCKETS_API std::uint32_t resolveHostname(const std::string& hostname);

/// A few threads that run the receive loops and accept loops of many sockets (epoll on Linux), instead of a thread
/// per socket. Not available on Windows in this version: there no thread starts, threadCount() is 0 and the
/// operations given the loop return NOT_READY, so a program can fall back to the forms without a loop. Pass it to
/// TcpSocket::receiveCallback(), UdpSocket::receiveCallback(), UdpSocket::receiveCallbackFrom() or
/// TcpSocket::listen(). A socket's callbacks are then the same calls, with the
/// same payloads and the same last call, as its own loop thread would make, and they still never overlap and keep
/// their order; they run on any of the loop's threads. A callback that blocks (a long computation, a blocking
/// write to a slow peer, waiting for another socket) holds up every other socket that thread would serve, and with
/// all threads held up the whole loop: keep callbacks short, or hand work to threads of your own.
///
/// Sockets should be closed or destroyed before the loop; those still on it when it is destroyed get no further
/// call. Not copyable or movable; thread-safe.
class LUMO_SOCKETS_API EventLoop {
public:
    /// Starts `threads` threads (0: one per hardware thread). When the system gives no means of waiting (and on
    /// Windows), no thread starts and every socket operation given this loop returns NOT_READY.
    explicit EventLoop(unsigned threads = 0);
    /// Waits for the callbacks that are running, then ends the threads. Destroying the loop from inside one of its
    /// callbacks cannot work; it ends the process with a message.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// The number of threads running (0 when the loop could not start).
    unsigned threadCount() const;

private:
    friend class TcpSocket;
    friend class UdpSocket;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/// State of a TcpSocket.
enum SocketStatus : std::int32_t {
    Inactive = 0,  ///< Neither connected nor listening (after construction and after close()).
    Listening = 1, ///< listen() succeeded; stays so until close(), also after the accept loop ended by itself.
    Connected = 2, ///< Connected by connect() or accepted by a listening socket.
};

/// One TCP endpoint of either family: a client connection, a listening server socket, or a connection accepted by
/// one.
///
/// Every object runs a background sender thread (the worker) from its first writeAsync()/writePacketAsync() to its
/// destruction (an object that never queues has none). An idle connection keeps at most 4 KiB of receive storage;
/// the 64 KiB it reads into while data streams in is given back once nothing is pending. connect(), listen(),
/// close() and destruction are called from one thread at a time; writes may come from any thread at once. They are
/// not ordered among themselves, but each write and each frame reaches the wire whole: the bytes of one never come
/// between those of another (the worker's included). Only one thread receives at a time. Neither copyable nor
/// movable. The destructor first sends everything still queued by writeAsync()/writePacketAsync() (while
/// connected), then closes. Destroying an object from inside one of its own callbacks (the packet callback, or the
/// (nullptr, error) report of listen()) cannot work, since the destructor would wait for that very call: it is
/// detected and ends the process with a message, as destroying a joinable std::thread does.
///
/// Packets are framed as 0x7C, the payload length as unsigned 32-bit big-endian, the payload, 0x7C; both ends of a
/// packet exchange must use this frame. A payload must be shorter than 2^32 bytes.
class LUMO_SOCKETS_API TcpSocket {
public:
    /// Called with each connection accepted by listen() (a new, Connected object that the callback now owns and
    /// must delete) and SUCCESS, or once with nullptr and the translated error when accepting fails.
    ///
    /// The calls for accepted connections run on detached threads of their own and belong to the application: they
    /// may run on, and start, after the listener's close() or destruction has returned. Capture what they use by
    /// value or by std::shared_ptr (never a reference to state that dies with the listener). The (nullptr, error)
    /// call runs on the listener's accept thread, which close() waits for.
    using ConnectionCallback = std::function<void(TcpSocket*, LumoError)>;
    /// Called by the receive loop with each payload, this object and SUCCESS; after a failed receive once more with
    /// an empty payload and the error.
    using PacketCallback = std::function<void(std::vector<std::uint8_t>, TcpSocket*, LumoError)>;

    /// A new Inactive socket (starting, first time in the process, the system's socket layer).
    TcpSocket();
    /// Sends what is still queued (while connected), closes, joins every thread of the object. Never throws.
    ~TcpSocket();

    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&&) = delete;
    TcpSocket& operator=(TcpSocket&&) = delete;

    /// Connects to remoteIP (network byte order) and remotePort, waiting at most timeoutMs milliseconds for the
    /// connection to be established (0: only what completes at once). Later operations block without a limit.
    /// Checks in this order: INVALID_PORT for port 0; INVALID_IP for 0xFFFFFFFF or 0; INVALID_USAGE when not
    /// Inactive. Then TIMEOUT when the wait expires or fails, CONNECTION_FAILED when the peer refused or could not be
    /// reached after waiting (reported as soon as the system knows, on every platform), or the translated system
    /// error (e.g. CONNECTION_FAILED, INVALID_PORT). On any failure the object stays Inactive and holds no socket.
    /// A new connection starts with nothing pending: bytes an earlier connection of this object left unread are
    /// dropped, never taken as the start of the new stream.
    LumoError connect(std::uint32_t remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs);
    /// connect() to a dotted IPv4 text; INVALID_IP when convertIP() rejects it (no socket is created then).
    LumoError connectToIP(const std::string& remoteIP, std::uint16_t remotePort, std::uint32_t timeoutMs);
    /// connect() to the address resolveHostname() gives; INVALID_IP when it cannot be resolved.
    LumoError connectToHostname(const std::string& hostname, std::uint16_t remotePort, std::uint32_t timeoutMs);
    /// Connects to `remote` of either family, as connect() above does (the same waiting, results and state after
    /// a failure). INVALID_IP for the empty endpoint; INVALID_PORT for port 0; INVALID_IP for a wildcard address
    /// (0.0.0.0, ::) or 255.255.255.255; INVALID_USAGE when not Inactive.
    LumoError connect(const Endpoint& remote, std::uint32_t timeoutMs);
    /// Connects to `host` (a name, or numeric text of either family) on `port`, trying every address resolve()
    /// gives (wildcards left out): the families alternate, IPv6 first, and each next attempt starts when the one
    /// before has failed or 250 ms after it started while the earlier ones go on. The first to connect wins, the
    /// others are closed; all within timeoutMs. INVALID_PORT for port 0; INVALID_USAGE when not Inactive;
    /// INVALID_IP when the host has no address; TIMEOUT when the time ran out before any attempt connected;
    /// otherwise the error of the last attempt that failed (CONNECTION_FAILED when refused or unreachable).
    /// Blocks for the resolver's time too, which timeoutMs does not bound.
    LumoError connectToHost(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);

    /// Binds to listenPort on every local IPv4 address and starts the accept loop on a thread of this object.
    /// Every accepted connection becomes a new Connected TcpSocket (with this object's settings) handed to
    /// connectionCallback on a short-lived detached thread of its own (several may run at once); the application
    /// owns and deletes it. With acceptMultiple false the listening socket is closed after the first connection.
    /// Passing accept failures are not the listener's end and are not reported: a fault of one pending connection
    /// is passed over, and a shortage of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM; WSAEMFILE,
    /// WSAENOBUFS) is waited out, from 5 ms doubling up to 1 s between tries, while the clients wait in the backlog.
    /// A connection whose object or threads cannot be had (e.g. under a thread limit) is closed and dropped, and the
    /// loop goes on. Any other accept failure is reported once as (nullptr, error) and ends the loop; from that call
    /// the application may close() this listener and listen() again, on the same port too. close() reports such a
    /// call (the interrupted accept) and returns only after it has returned (the call may itself call close() on
    /// this listener); destruction reports nothing more, and closes a connection it still accepts unreported. The
    /// status stays Listening until close(). Checks in this order: INVALID_PORT for port 0; WRONG_PARAMETERS for a
    /// negative backlog; INVALID_USAGE when not Inactive; WRONG_PARAMETERS when the callback is empty; then the
    /// translated system error (ADDRESS_IN_USE when the port is taken), or OUT_OF_MEMORY when the accept thread cannot
    /// start. On failure the callback is never called and the object stays Inactive. The callback is copied; the copies
    /// belong to the threads that call them.
    LumoError listen(std::uint16_t listenPort, std::int32_t backlog, bool acceptMultiple,
                     ConnectionCallback connectionCallback);
    /// listen() as above, on `local` only: a specific address (127.0.0.1, ::1, an interface's address) listens
    /// there only, 0.0.0.0 on every IPv4 address, and the IPv6 wildcard :: (Endpoint::any()) on every address of
    /// both families where the system allows, IPv4 clients showing with their IPv4 addresses. Port 0 lets the
    /// system pick a free port (see getLocalPort()). Checks in this order: INVALID_IP for the empty endpoint;
    /// WRONG_PARAMETERS for a negative backlog; INVALID_USAGE when not Inactive; WRONG_PARAMETERS when the callback
    /// is empty; then the translated system error (ADDRESS_IN_USE when taken, INVALID_PORT when the address is not
    /// this host's).
    LumoError listen(const Endpoint& local, std::int32_t backlog, bool acceptMultiple,
                     ConnectionCallback connectionCallback);
    /// The two listen() forms above with the accept loop on `loop`: every accepted connection, and the one report
    /// of a failed accept, reaches the callback on one of the loop's threads instead of a thread of its own (so
    /// calls for several connections do not overlap per loop thread). The same checks and results, and NOT_READY
    /// when the loop could not start. close() and destruction behave as above.
    LumoError listen(std::uint16_t listenPort, std::int32_t backlog, bool acceptMultiple,
                     ConnectionCallback connectionCallback, EventLoop& loop);
    LumoError listen(const Endpoint& local, std::int32_t backlog, bool acceptMultiple,
                     ConnectionCallback connectionCallback, EventLoop& loop);

    /// Shuts down and closes the socket (which ends a blocked accept, receive or send on another thread; the system
    /// handle itself closes once the last such call has let go of it), waits for the accept loop and the receive
    /// loop, and returns to Inactive. Does nothing more on an Inactive object (apart from
    /// joining a receive loop that had ended after a close() from inside its own callback). Called from inside the
    /// packet callback it does not wait for its own thread; that loop ends when the callback returns, and the port
    /// is released before close() returns all the same. Data still queued is dropped: what was queued for one
    /// connection is never written to another. The object can connect or listen again afterwards. Never fails.
    void close();

    /// The first IPv4 address the resolver lists for this host's own name (independent of the connection); empty
    /// when the name cannot be resolved.
    std::string getLocalIP() const;
    /// The local address of the socket (the interface the connection runs through), IPv4 or IPv6 text as
    /// Endpoint::address() writes it; empty when Inactive or when the system query fails.
    std::string getPublicIP() const;
    /// The peer's address (text of either family); empty when Inactive or when the system query fails (e.g. on a
    /// Listening object).
    std::string getRemoteIP() const;
    /// The local port of the socket; 0 when Inactive or when the system query fails.
    std::uint16_t getLocalPort() const;
    /// The peer's port; 0 when Inactive or when the system query fails.
    std::uint16_t getRemotePort() const;
    /// One pair (the host's official name, address text) per IPv4 address of this host's own name, in resolver
    /// order; empty when the name cannot be resolved.
    static std::vector<std::pair<std::string, std::string>> enumerateLocalIPs();
    /// The local address and port of the socket; the empty endpoint when Inactive or when the system query fails.
    Endpoint getLocalEndpoint() const;
    /// The peer's address and port; the empty endpoint when Inactive or when the query fails (e.g. when Listening).
    Endpoint getRemoteEndpoint() const;

    /// Sends the bytes raw, whole (a partial send is completed, and on POSIX one interrupted by a signal). NOT_READY
    /// when not Connected; NOT_CONNECTED for zero bytes or when the system accepts none; otherwise the translated
    /// error of the failed send (on a broken connection, never a signal; on Windows a send cancelled by close() on
    /// another thread is not retried and gives NOT_READY). The caller keeps ownership of data.
    LumoError write(const void* data, std::uint64_t length);
    /// write() of the vector's bytes.
    LumoError write(const std::vector<std::uint8_t>& data);
    /// write() of the string's bytes (zero bytes included).
    LumoError write(const std::string& data);

    /// Sends one packet frame holding the bytes as payload: header, payload and end marker handed to the system in
    /// one gather call (a payload above 256 bytes is not copied; a smaller frame is built on the stack), completed
    /// as write() is. NOT_READY when not Connected;
    /// WRONG_PARAMETERS when the payload is 2^32 bytes or longer (nothing is sent); otherwise as write().
    LumoError writePacket(const void* data, std::uint64_t length);
    /// writePacket() of the vector's bytes.
    LumoError writePacket(const std::vector<std::uint8_t>& data);
    /// writePacket() of the string's bytes.
    LumoError writePacket(const std::string& data);

    /// Waits for the next whole packet and stores its payload in `payload`. The stream is read in chunks of at most
    /// 256 bytes; the surplus of the chunk that completes a packet is kept for the next call. NOT_READY when not
    /// Connected, or when this object's own close() ends the wait; NOT_CONNECTED when the peer closed the
    /// connection; UNKNOWN when a frame that begins in a fresh chunk, with nothing kept from an earlier one, does
    /// not start with 0x7C (that chunk is dropped). Kept bytes are taken as the start of the next frame without
    /// that check, and no frame's end marker is checked. Otherwise the translated receive error. On failure
    /// `payload` and the kept bytes are unchanged. Blocks without a limit (a signal caught meanwhile does not end
    /// the wait); only one thread may receive on an object at a time. A declared length is not bounded, but storage
    /// grows only as its bytes arrive.
    LumoError receivePacket(std::string& payload);
    /// receivePacket() into a byte vector (replaced only on SUCCESS).
    LumoError receivePacket(std::vector<std::uint8_t>& payload);

    /// writePacket() of `data`; the result is discarded, so use writePacket() where failures matter. Works for
    /// std::string and byte vectors. Example: `socket << std::string("ping") << std::string("pong");`
    template <typename T> TcpSocket& operator<<(const T& data) {
        (void)writePacket(data);
        return *this;
    }
    /// receivePacket() into `data` (std::string or byte vector); the result is discarded, and `data` is left as it
    /// was when the receive fails.
    template <typename T> TcpSocket& operator>>(T& data) {
        (void)receivePacket(data);
        return *this;
    }

    /// Queues a copy of the bytes as raw data for the worker thread and returns at once (the caller may reuse its
    /// buffer). NOT_READY when not Connected (nothing is queued); OUT_OF_MEMORY when the worker thread, which starts
    /// with the first queued write, cannot start. Whether the send succeeds later is reported to nobody. Queued packets
    /// go out before queued raw data in each worker pass, so the two may be reordered.
    LumoError writeAsync(const void* data, std::uint64_t length);
    /// writeAsync() of the vector's bytes.
    LumoError writeAsync(const std::vector<std::uint8_t>& data);
    /// writeAsync() of the string's bytes.
    LumoError writeAsync(const std::string& data);

    /// Queues one packet for the worker thread (the payload copied once, into its frame); packets leave in queued
    /// order, what waits in the queue in one gather call per batch. NOT_READY when not Connected; WRONG_PARAMETERS
    /// when the payload is 2^32 bytes or longer; OUT_OF_MEMORY as writeAsync(). Nothing is queued on failure; send
    /// failures later are reported to nobody.
    LumoError writePacketAsync(const void* data, std::uint64_t length);
    /// writePacketAsync() of the vector's bytes.
    LumoError writePacketAsync(const std::vector<std::uint8_t>& data);
    /// writePacketAsync() of the string's bytes.
    LumoError writePacketAsync(const std::string& data);

    /// Starts a receive loop on a thread of this object: every packet is passed to packetCallback (a copy of the
    /// payload, this object, SUCCESS), in arrival order, always on that one thread; a failed receive (peer closed,
    /// reset, close() (NOT_READY), malformed frame) is passed once more with an empty payload and the error, and
    /// ends the loop. The loop belongs to the connection it was started on: it ends when that connection is closed,
    /// also if the object is connected anew meanwhile. The callback may write and call close(); it must not destroy
    /// the object. Waits for a previous loop to end first. NOT_READY when not Connected; WRONG_PARAMETERS when the
    /// callback is empty; INVALID_USAGE when called from inside the packet callback; OUT_OF_MEMORY when the loop's
    /// thread cannot start. On failure the callback is never called. Do not call receivePacket() while the loop runs.
    LumoError receiveCallback(PacketCallback packetCallback);
    /// receiveCallback() with the receive loop on `loop` instead of a thread of this object: the same calls, the
    /// same results and rules (close() from inside the callback included), the calls on the loop's threads. Also
    /// NOT_READY when the loop could not start or refuses the socket. setReceiveTimeout() does not apply: the loop
    /// never waits in a receive. What has arrived of a large packet is copied again each time the loop finds no
    /// more of it, so a very large packet that arrives slowly costs more here than on a thread.
    LumoError receiveCallback(PacketCallback packetCallback, EventLoop& loop);

    /// Settings. Each may be changed at any time, from any thread. Limits and time-outs take effect from the next
    /// operation on (a receive or send under way keeps what it began with); the socket options (no-delay,
    /// keep-alive) apply at once to an open connection and to every later one of this object. A connection accepted
    /// by a listening object starts with the listener's settings.

    /// The largest payload a received packet may announce (0, the default: no limit). A frame announcing more is
    /// refused as soon as its header is read, before any of its payload is stored: receivePacket() returns
    /// WRONG_PARAMETERS and the connection is shut down, since the stream cannot be found again after it (later
    /// receives give NOT_CONNECTED; the receive loop reports WRONG_PARAMETERS as its last call).
    void setMaxPacketSize(std::uint64_t bytes);
    /// How long a receive waits for the next byte (0, the default: for ever). When none arrives for `ms`,
    /// receivePacket() returns TIMEOUT; the bytes of the frame received so far are kept, so the next call goes on
    /// where this one stopped. The receive loop reports TIMEOUT as its last call and ends (an idle connection can
    /// then be closed).
    void setReceiveTimeout(std::uint32_t ms);
    /// How long a send waits for the peer to take bytes (0, the default: for ever). When the peer takes none for
    /// `ms`, write() and writePacket() return TIMEOUT; if part of that write went out, the stream is cut in a frame
    /// and the connection is shut down (later transfers give NOT_CONNECTED). The worker gives up after the same
    /// time, and so does the destructor's final flush: what is still queued is dropped and the connection is shut
    /// down.
    void setSendTimeout(std::uint32_t ms);
    /// Whether small writes go out at once (TCP_NODELAY). On by default, for every connected and accepted socket: a
    /// packet is handed to the system whole, so holding it back for the peer's acknowledgement (Nagle's algorithm)
    /// only delays it. false brings that algorithm back.
    void setNoDelay(bool on);
    /// Whether the system probes an idle connection (SO_KEEPALIVE, with the system's timing). Off by default.
    void setKeepAlive(bool on);
    /// Bytes queued by writeAsync()/writePacketAsync() and not yet written: payloads plus 6 bytes of frame per
    /// packet; what the worker has taken counts until it is written.
    std::uint64_t queuedBytes() const;
    /// The most queuedBytes() may reach (0, the default: no limit). A queued write that would take the queue past
    /// it queues nothing and returns IN_PROGRESS, so a producer can wait and try again; one larger than the limit
    /// on its own could never be queued and returns WRONG_PARAMETERS.
    void setSendQueueLimit(std::uint64_t bytes);

private:
    struct Impl;
    // An accepted connection, built by the accept loop.
    explicit TcpSocket(std::unique_ptr<Impl> state);

    std::unique_ptr<Impl> impl;
};

/// A connectionless IPv4 UDP endpoint: raw datagrams of at most 32768 bytes, and packets (the TCP packet frame, split
/// over as many 32768-byte datagrams as needed and put together again per sender on receiving).
///
/// Every object runs a worker thread from its first queued write to its destruction. Writes may come from any thread
/// at once;
/// multi-datagram packets sent to one destination from several threads at once (the worker included) can
/// interleave and arrive garbled. Only one thread receives at a time. Neither copyable nor movable. The destructor
/// first sends everything still queued (while bound), then closes and waits for the receive loop. Destroying an
/// object from inside its own callback is detected and ends the process with a message.
class LUMO_SOCKETS_API UdpSocket {
public:
    /// Called by the receive loop with each payload, the sender's dotted address and port, and SUCCESS; after a
    /// failed receive once more with an empty payload, the sender values the receive left, and the error.
    using PacketCallback = std::function<void(std::vector<std::uint8_t>, std::string, std::uint16_t, LumoError)>;
    /// The same with the sender as an Endpoint (the empty one when the system reported none).
    using EndpointPacketCallback = std::function<void(std::vector<std::uint8_t>, Endpoint, LumoError)>;

    /// An unbound socket (starting, first time in the process, the system's socket layer).
    UdpSocket();
    /// Sends what is still queued (while bound), closes, joins every thread of the object. Never throws.
    ~UdpSocket();

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&&) = delete;
    UdpSocket& operator=(UdpSocket&&) = delete;

    /// Creates the socket and binds it to `port` on every local IPv4 address (0: a free port the system picks, see
    /// getLocalPort()). INVALID_USAGE when already bound (nothing changes); otherwise the translated system error
    /// (ADDRESS_IN_USE when the port is taken), leaving the object unbound.
    LumoError bind(std::uint16_t port);
    /// Creates a socket of `local`'s family and binds it there (port 0: the system picks one). A specific address
    /// receives only what is sent to it; the IPv6 wildcard :: (Endpoint::any()) sends to and receives from both
    /// families where the system allows, IPv4 peers showing with their IPv4 addresses. INVALID_IP for the empty
    /// endpoint; INVALID_USAGE when already bound; otherwise the translated system error, leaving the object
    /// unbound. A socket bound to an IPv4 address sends to IPv4 only (INVALID_IP for an IPv6 destination).
    LumoError bind(const Endpoint& local);
    /// Closes the socket (a receive blocked on another thread then fails with NOT_READY) and waits for the receive
    /// loop, except when called from inside its callback; the port is released before it returns either way. Data
    /// still queued is dropped (it is never sent from a socket bound later). Partial packets kept per sender
    /// survive. Never fails.
    void close();
    /// The bound local port; 0 when not bound.
    std::uint16_t getLocalPort() const;
    /// The bound local address and port; the empty endpoint when not bound.
    Endpoint getLocalEndpoint() const;

    /// Sends the bytes as consecutive datagrams of 32768 bytes, the last holding the rest (0 bytes: one empty
    /// datagram) to ip (network byte order) and port. NOT_READY when not bound; the translated error of the first
    /// failed send (datagrams sent before it stay sent).
    LumoError write(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length);
    /// write() of the vector's bytes.
    LumoError write(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data);
    /// write() of the string's bytes.
    LumoError write(std::uint32_t ip, std::uint16_t port, const std::string& data);
    /// write() to `to`, of either family. NOT_READY when not bound; INVALID_IP when `to` is empty or IPv6 while the
    /// socket is IPv4; otherwise as above.
    LumoError write(const Endpoint& to, const void* data, std::uint64_t length);
    LumoError write(const Endpoint& to, const std::vector<std::uint8_t>& data);
    LumoError write(const Endpoint& to, const std::string& data);

    /// Sends one packet (frame of payload length + 6 bytes) as write() does, each datagram gathered from header,
    /// payload and end marker without copying the payload. NOT_READY when not bound;
    /// WRONG_PARAMETERS when the payload is 2^32 bytes or longer; otherwise as write().
    LumoError writePacket(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length);
    /// writePacket() of the vector's bytes.
    LumoError writePacket(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data);
    /// writePacket() of the string's bytes.
    LumoError writePacket(std::uint32_t ip, std::uint16_t port, const std::string& data);
    /// writePacket() to `to`; NOT_READY, then INVALID_IP as for write(const Endpoint&, ...), then as above.
    LumoError writePacket(const Endpoint& to, const void* data, std::uint64_t length);
    LumoError writePacket(const Endpoint& to, const std::vector<std::uint8_t>& data);
    LumoError writePacket(const Endpoint& to, const std::string& data);

    /// Waits until a packet of some sender is complete and returns its payload and sender. Datagrams are put
    /// together per sender in arrival order. Only a datagram from a sender with nothing kept has its start marker
    /// checked; kept bytes (an incomplete packet, or what followed a completed one) take the next datagram
    /// unchecked. Datagrams carry no sequence number, so a lost one is not seen; to keep a lost datagram from
    /// jamming its sender, a sender's incomplete packet is dropped when a datagram arrives that plainly starts a
    /// packet of its own (0x7C and a length that agrees with its size: a whole frame in one datagram, or a full
    /// 32768-byte datagram announcing more that would run past the incomplete packet's end), and that datagram
    /// begins the new packet. Only a continuation datagram
    /// that happens to look exactly like such a start is misread (negligible for real payloads). What is kept for
    /// all senders together (every kept byte's storage, whole frames waiting behind a returned one included, and 256
    /// bytes per sender for its upkeep) stays within 64 MiB; beyond that the least recently active sender's bytes are
    /// dropped first (so a packet larger than that cannot be received). On Linux one system call takes up to 8
    /// datagrams that are waiting (a 256 KiB area, allocated on the first receive). NOT_READY when not bound, or when
    /// this object's own close() ends the wait; NOT_CONNECTED for an empty datagram; UNKNOWN for a datagram that starts
    /// no packet (it is dropped) or that was longer than 32768 bytes; otherwise the translated receive error. On
    /// failure `payload` is unchanged and the sender outputs name the datagram's sender (0.0.0.0 and 0 when the system
    /// reported none). Blocks without a limit (a signal caught meanwhile does not end the wait); only one thread may
    /// receive at a time.
    LumoError receivePacket(std::string& payload, std::string& senderIP, std::uint16_t& senderPort);
    /// receivePacket() into a byte vector (replaced only on SUCCESS).
    LumoError receivePacket(std::vector<std::uint8_t>& payload, std::string& senderIP, std::uint16_t& senderPort);
    /// receivePacket() with the sender as an Endpoint (IPv6 senders of a socket bound to ::, and IPv4 ones as
    /// IPv4); on failure `sender` names the datagram's sender, or is empty when the system reported none, and is
    /// unchanged when no datagram was asked for (not bound, closed).
    LumoError receivePacket(std::string& payload, Endpoint& sender);
    LumoError receivePacket(std::vector<std::uint8_t>& payload, Endpoint& sender);

    /// Queues a copy of the bytes and the destination for the worker thread and returns at once. NOT_READY when not
    /// bound (nothing is queued); IN_PROGRESS or WRONG_PARAMETERS under setSendQueueLimit(); OUT_OF_MEMORY when the
    /// worker thread, which starts with the first queued write, cannot start. Later send failures are reported to
    /// nobody. Queued one-datagram packets go several to a system call where the system can (Linux).
    LumoError writeAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length);
    /// writeAsync() of the vector's bytes.
    LumoError writeAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data);
    /// writeAsync() of the string's bytes.
    LumoError writeAsync(std::uint32_t ip, std::uint16_t port, const std::string& data);
    /// writeAsync() to `to`; NOT_READY, then INVALID_IP as for write(const Endpoint&, ...), checked at the call.
    LumoError writeAsync(const Endpoint& to, const void* data, std::uint64_t length);
    LumoError writeAsync(const Endpoint& to, const std::vector<std::uint8_t>& data);
    LumoError writeAsync(const Endpoint& to, const std::string& data);

    /// Queues a copy of the bytes as one packet payload for the worker; packets leave in queued order, and before
    /// queued raw data in each worker pass. NOT_READY when not bound; WRONG_PARAMETERS when the payload is 2^32 bytes
    /// or longer; otherwise as writeAsync(). Nothing is queued on failure.
    LumoError writePacketAsync(std::uint32_t ip, std::uint16_t port, const void* data, std::uint64_t length);
    /// writePacketAsync() of the vector's bytes.
    LumoError writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& data);
    /// writePacketAsync() of the string's bytes.
    LumoError writePacketAsync(std::uint32_t ip, std::uint16_t port, const std::string& data);
    /// writePacketAsync() to `to`; NOT_READY, then INVALID_IP as for write(const Endpoint&, ...), then as above.
    LumoError writePacketAsync(const Endpoint& to, const void* data, std::uint64_t length);
    LumoError writePacketAsync(const Endpoint& to, const std::vector<std::uint8_t>& data);
    LumoError writePacketAsync(const Endpoint& to, const std::string& data);

    /// Starts a receive loop on a thread of this object: each completed packet goes to packetCallback with its
    /// sender and SUCCESS, in completion order, always on that one thread. A datagram that cannot be taken (empty,
    /// starting no packet, longer than 32768 bytes, announcing more than setMaxPacketSize() allows) is dropped
    /// without a call, whoever sent it, and the loop goes on. Its last call, with an empty payload and the error,
    /// is left for its end: this object's close() (NOT_READY), a receive time-out (TIMEOUT) or a failure of the
    /// socket itself. Waits for a previous loop to end first. On an unbound
    /// object the loop ends at once without a call and the result is still SUCCESS. The loop belongs to the socket it
    /// was started on: it ends when that socket is closed (its last call then reports NOT_READY), also if the object
    /// is bound anew meanwhile. WRONG_PARAMETERS when the callback is empty; INVALID_USAGE when called from inside
    /// the packet callback; OUT_OF_MEMORY when the loop's thread cannot start (the callback is then never called). The
    /// callback may write and call close(); it must not destroy the object.
    LumoError receiveCallback(PacketCallback packetCallback);
    /// receiveCallback() with the sender as an Endpoint; the same loop, results and rules. A name of its own, so
    /// that a generic lambda given to receiveCallback() is never ambiguous.
    LumoError receiveCallbackFrom(EndpointPacketCallback packetCallback);
    /// receiveCallback() and receiveCallbackFrom() with the receive loop on `loop` instead of a thread of this
    /// object: the same calls and rules, on the loop's threads. Also NOT_READY when the loop could not start.
    /// setReceiveTimeout() does not apply: the loop never waits in a receive.
    LumoError receiveCallback(PacketCallback packetCallback, EventLoop& loop);
    LumoError receiveCallbackFrom(EndpointPacketCallback packetCallback, EventLoop& loop);

    /// Settings. Each may be changed at any time, from any thread, and takes effect from the next operation on.

    /// The largest payload a received packet may announce (0, the default: no limit). A datagram whose packet
    /// announces more is dropped, and nothing of that sender's packet is kept: receivePacket() returns
    /// WRONG_PARAMETERS, the receive loop skips it.
    void setMaxPacketSize(std::uint64_t bytes);
    /// How long a receive waits for the next datagram (0, the default: for ever). When none arrives for `ms`,
    /// receivePacket() returns TIMEOUT; the packets kept per sender stay. The receive loop reports TIMEOUT as its
    /// last call and ends.
    void setReceiveTimeout(std::uint32_t ms);
    /// Bytes queued by writeAsync()/writePacketAsync() and not yet sent: payloads plus 6 bytes of frame per packet;
    /// what the worker has taken counts until it is sent.
    std::uint64_t queuedBytes() const;
    /// The most queuedBytes() may reach (0, the default: no limit). A queued write that would take the queue past
    /// it queues nothing and returns IN_PROGRESS; one larger than the limit on its own returns WRONG_PARAMETERS.
    void setSendQueueLimit(std::uint64_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace sockets
} // namespace lumoUtils
