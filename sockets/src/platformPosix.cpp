// SPDX-License-Identifier: MIT
// The POSIX (BSD sockets) implementation of the lumo_sockets platform layer.
#include "platform.hpp"
#include "sockaddrCodec.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

int fd(Handle handle) {
    // A closed object holds invalidHandle; -1 makes the system report EBADF, like any other stale handle.
    return handle == invalidHandle ? -1 : static_cast<int>(handle);
}

Handle toHandle(int descriptor) {
    return descriptor < 0 ? invalidHandle : static_cast<Handle>(descriptor);
}

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

void suppressSigpipe(int descriptor) {
#ifdef SO_NOSIGPIPE
    int one = 1;
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#else
    (void)descriptor;
#endif
}

int systemFamily(AddressFamily family) {
    return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
}

Handle openSocket(AddressFamily family, int type, int protocol) {
    const int descriptor = ::socket(systemFamily(family), type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) return invalidHandle;
    suppressSigpipe(descriptor);
    if (family == AddressFamily::IPv6) {
        // Linux's default follows a system setting; an explicit choice makes a specific address behave the same
        // everywhere.
        int one = 1;
        (void)::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    }
    return toHandle(descriptor);
}

} // namespace

void startupForTcp() {}
void startupForUdp() {}

int lastErrorCode() {
    return errno;
}
void clearLastError() {
    errno = 0;
}
LumoError translateLastError() {
    return translatePosixError(errno);
}

Handle openTcp(AddressFamily family) {
    return openSocket(family, SOCK_STREAM, 0);
}

Handle openUdp(AddressFamily family) {
    return openSocket(family, SOCK_DGRAM, IPPROTO_UDP);
}

int setDualStack(Handle handle, bool acceptIPv4) {
    int only = acceptIPv4 ? 0 : 1;
    return ::setsockopt(fd(handle), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) == 0 ? 0 : -1;
}

void closeHandle(Handle handle) {
    // Not retried on EINTR: the descriptor is released either way, and a retry could close a reused number.
    if (handle != invalidHandle) (void)::close(fd(handle));
}

void shutdownBoth(Handle handle) {
    (void)::shutdown(fd(handle), SHUT_RDWR);
}

// Linux wakes a blocked recv, recvfrom (also on an unconnected UDP socket), send and accept on shutdown, and the
// shutdown stays in force for calls that begin later, so there is nothing more to do.
void wakeBlockedCalls(Handle) {}

bool wakingLasts() {
    return true;
}

void setNonBlocking(Handle handle, bool nonBlocking) {
    const int flags = ::fcntl(fd(handle), F_GETFL, 0);
    if (flags < 0) return;
    (void)::fcntl(fd(handle), F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int connectTo(Handle handle, const Endpoint& remote) {
    const SocketAddress address = toSocketAddress(remote, systemFamily(remote.family()));
    return ::connect(fd(handle), address.get(), address.size) == 0 ? 0 : -1;
}

namespace {

using Clock = std::chrono::steady_clock;

int pollLimit(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

} // namespace

int waitConnectsFinished(const Handle* handles, std::size_t count, std::uint32_t timeoutMs, bool* finished) {
    // poll, not select: select cannot watch descriptors at or above FD_SETSIZE, which a busy server reaches.
    std::vector<pollfd> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].fd = fd(handles[i]);
        entries[i].events = POLLOUT;
        finished[i] = false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int result;
    do {
        // A signal is no reason to give up early: wait for what is left of the time-out.
        result = ::poll(entries.data(), static_cast<nfds_t>(count), pollLimit(deadline));
    } while (result < 0 && errno == EINTR);
    if (result <= 0) return result;
    int done = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A refused connect shows as POLLOUT together with POLLERR/POLLHUP on Linux; either way the pending error
        // decides. POLLNVAL means the handle was bad.
        if (entries[i].revents & POLLNVAL) return -1;
        finished[i] = (entries[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
        done += finished[i] ? 1 : 0;
    }
    return done;
}

int pendingError(Handle handle, int& error) {
    int value = 0;
    socklen_t size = sizeof(value);
    if (::getsockopt(fd(handle), SOL_SOCKET, SO_ERROR, &value, &size) != 0) return -1;
    error = value;
    return 0;
}

int setListenAddressOptions(Handle handle) {
    int one = 1;
    return ::setsockopt(fd(handle), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 ? 0 : -1;
}

int bindTo(Handle handle, const Endpoint& local) {
    const SocketAddress address = toSocketAddress(local, systemFamily(local.family()));
    return ::bind(fd(handle), address.get(), address.size) == 0 ? 0 : -1;
}

int listenOn(Handle handle, int backlog) {
    return ::listen(fd(handle), backlog) == 0 ? 0 : -1;
}

Handle acceptOn(Handle handle) {
    int descriptor;
    do {
#ifdef SOCK_CLOEXEC
        // Close-on-exec from the start: set afterwards, a program started by another thread in between inherits it.
        descriptor = ::accept4(fd(handle), nullptr, nullptr, SOCK_CLOEXEC);
#else
        descriptor = ::accept(fd(handle), nullptr, nullptr);
        if (descriptor >= 0) (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
#endif
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) suppressSigpipe(descriptor);
    return toHandle(descriptor);
}

AcceptFailure classifyAcceptFailure(int code) {
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) return AcceptFailure::BACK_OFF;
    // Errors of one pending connection (Linux passes network errors of the new connection on through accept).
    if (code == ECONNABORTED || code == EPROTO || code == EPERM || code == ENETDOWN || code == ENETUNREACH ||
        code == EHOSTDOWN || code == EHOSTUNREACH || code == ENOPROTOOPT || code == EOPNOTSUPP || code == ETIMEDOUT)
        return AcceptFailure::RETRY;
#ifdef ENONET
    if (code == ENONET) return AcceptFailure::RETRY;
#endif
    return AcceptFailure::FATAL;
}

void setNoDelay(Handle handle, bool on) {
    int value = on ? 1 : 0;
    (void)::setsockopt(fd(handle), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

void setKeepAlive(Handle handle, bool on) {
    int value = on ? 1 : 0;
    (void)::setsockopt(fd(handle), SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value));
}

namespace {

void setTimeoutOption(Handle handle, int option, std::uint32_t ms) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    (void)::setsockopt(fd(handle), SOL_SOCKET, option, &value, sizeof(value));
}

} // namespace

void setReceiveTimeout(Handle handle, std::uint32_t ms) {
    setTimeoutOption(handle, SO_RCVTIMEO, ms);
}

void setSendTimeout(Handle handle, std::uint32_t ms) {
    setTimeoutOption(handle, SO_SNDTIMEO, ms);
}

Handle acceptAvailable(Handle handle) {
    // A zero wait rather than a non-blocking listening socket, whose mode some systems pass on to the connections.
    pollfd entry{};
    entry.fd = fd(handle);
    entry.events = POLLIN;
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        errno = EWOULDBLOCK;
        return invalidHandle;
    }
    return acceptOn(handle);
}

std::size_t maxGatherParts() {
    return IOV_MAX;
}

namespace {

// Windows of at most this many pieces are built on the stack; longer batches get a vector.
constexpr std::size_t stackParts = 8;

// Fills `vectors` from `parts`; returns the total byte count.
std::uint64_t toIovecs(const ByteSpan* parts, std::size_t count, iovec* vectors) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = const_cast<void*>(parts[i].data);
        vectors[i].iov_len = parts[i].size;
        total += parts[i].size;
    }
    return total;
}

} // namespace

std::int64_t sendGather(Handle handle, const ByteSpan* parts, std::size_t count, std::uint64_t& sent) {
    iovec local[stackParts];
    std::vector<iovec> heap;
    iovec* vectors = local;
    if (count > stackParts) {
        heap.resize(count);
        vectors = heap.data();
    }
    const std::uint64_t total = toIovecs(parts, count, vectors);
    sent = 0;
    if (total == 0) return 0;
    std::size_t first = 0;
    while (sent < total) {
        msghdr message{};
        message.msg_iov = vectors + first;
        message.msg_iovlen = std::min<std::size_t>(count - first, IOV_MAX);
        const ssize_t result = ::sendmsg(fd(handle), &message, sendFlags);
        if (result < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (result == 0) return 0;
        sent += static_cast<std::uint64_t>(result);
        // Skip what the system took: whole pieces, then the front of a piece taken in part.
        auto left = static_cast<std::size_t>(result);
        while (first < count && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            ++first;
        }
        if (left != 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return static_cast<std::int64_t>(sent);
}

std::int64_t receiveSome(Handle handle, void* data, std::size_t capacity) {
    // A signal that interrupts the wait is no failure of the connection; giving up would drop the bytes of the
    // frame read so far. close() wakes the call by shutting the socket down, which no retry hides.
    ssize_t result;
    do {
        result = ::recv(fd(handle), data, capacity, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::int64_t receiveAvailable(Handle handle, void* data, std::size_t capacity) {
    ssize_t result;
    do {
        result = ::recv(fd(handle), data, capacity, MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    return result;
}

void setBufferSizes(Handle handle, int bytes) {
    (void)::setsockopt(fd(handle), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    (void)::setsockopt(fd(handle), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

std::int64_t sendTo(Handle handle, AddressFamily socketFamily, const Endpoint& to, const ByteSpan* parts,
                    std::size_t count) {
    SocketAddress address = toSocketAddress(to, systemFamily(socketFamily));
    iovec vectors[stackParts];
    if (count > stackParts) return -1;
    (void)toIovecs(parts, count, vectors);
    msghdr message{};
    message.msg_name = address.get();
    message.msg_namelen = address.size;
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    ssize_t result;
    do {
        result = ::sendmsg(fd(handle), &message, sendFlags);
    } while (result < 0 && errno == EINTR);
    return result;
}

#ifdef __linux__
std::size_t maxSendBatch() {
    return 8;
}

std::int64_t sendBatch(Handle handle, AddressFamily socketFamily, const OutgoingDatagram* datagrams,
                       std::size_t count) {
    constexpr std::size_t most = 8;
    count = std::min(count, most);
    SocketAddress addresses[most];
    iovec vectors[most][stackParts];
    mmsghdr messages[most];
    std::memset(messages, 0, sizeof(messages));
    for (std::size_t i = 0; i < count; ++i) {
        if (datagrams[i].count > stackParts) return -1;
        (void)toIovecs(datagrams[i].parts, datagrams[i].count, vectors[i]);
        // Consecutive datagrams mostly go to one place: its address is made once.
        addresses[i] = i != 0 && *datagrams[i].to == *datagrams[i - 1].to
                           ? addresses[i - 1]
                           : toSocketAddress(*datagrams[i].to, systemFamily(socketFamily));
        messages[i].msg_hdr.msg_name = addresses[i].get();
        messages[i].msg_hdr.msg_namelen = addresses[i].size;
        messages[i].msg_hdr.msg_iov = vectors[i];
        messages[i].msg_hdr.msg_iovlen = datagrams[i].count;
    }
    int result;
    do {
        result = ::sendmmsg(fd(handle), messages, static_cast<unsigned>(count), sendFlags);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::size_t maxReceiveBatch() {
    return 8;
}

std::int64_t receiveBatch(Handle handle, std::uint8_t* data, std::size_t capacity, std::size_t count,
                          ReceivedDatagram* out) {
    constexpr std::size_t most = 8;
    count = std::min(count, most);
    sockaddr_storage addresses[most];
    iovec vectors[most];
    mmsghdr messages[most];
    std::memset(addresses, 0, sizeof(addresses));
    std::memset(messages, 0, sizeof(messages));
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i] = iovec{data + i * capacity, capacity};
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen = sizeof(addresses[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE: the first datagram is waited for (within the socket's receive time-out), the rest only taken
    // when already there. Each message's MSG_TRUNC flag tells a datagram that did not fit, as for recvmsg.
    int result;
    do {
        result = ::recvmmsg(fd(handle), messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        out[0].sender = fromSocketAddress(reinterpret_cast<const sockaddr*>(&addresses[0]));
        return -1;
    }
    for (int i = 0; i < result; ++i) {
        out[i].size = messages[i].msg_len;
        out[i].sender = fromSocketAddress(reinterpret_cast<const sockaddr*>(&addresses[i]));
        out[i].truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return result;
}
#endif

namespace {

std::int64_t receiveMessage(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated,
                            int flags) {
    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    iovec vector{data, capacity};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // recvmsg rather than recvfrom: its MSG_TRUNC flag tells a datagram that did not fit, which recvfrom would
    // silently cut to the buffer size.
    // Retried after a signal, as for TCP: a receive loop must not end because the process caught one.
    ssize_t result;
    do {
        result = ::recvmsg(fd(handle), &message, flags);
    } while (result < 0 && errno == EINTR);
    sender = fromSocketAddress(reinterpret_cast<const sockaddr*>(&address));
    truncated = result >= 0 && (message.msg_flags & MSG_TRUNC) != 0;
    return result;
}

} // namespace

std::int64_t receiveFrom(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated) {
    return receiveMessage(handle, data, capacity, sender, truncated, 0);
}

std::int64_t receiveFromAvailable(Handle handle, void* data, std::size_t capacity, Endpoint& sender, bool& truncated) {
    return receiveMessage(handle, data, capacity, sender, truncated, MSG_DONTWAIT);
}

std::uint32_t interfaceIndex(const std::string& name) {
    return ::if_nametoindex(name.c_str());
}

std::string interfaceName(std::uint32_t index) {
    char name[IF_NAMESIZE + 1] = {};
    return ::if_indextoname(index, name) ? std::string(name) : std::string();
}

bool dualStackAvailable() {
    const int descriptor = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    int zero = 0;
    const bool ok = ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) == 0;
    (void)::close(descriptor);
    return ok;
}

void* allocatePages(std::size_t size) {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void freePages(void* pages, std::size_t size) {
    if (pages) (void)::munmap(pages, size);
}

// epoll with one-shot entries: a handle reported is not reported again until rearmed, so only one loop thread
// handles a socket at a time. An eventfd wakes the wait.
struct Poller::State {
    int epoll = -1;
    int wakeup = -1;
};

namespace {

// The key of the wake-up entry; socket keys are counted up from 1.
constexpr std::uint64_t wakeKey = ~std::uint64_t(0);

} // namespace

Poller::Poller() : state_(new State) {
    state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    state_->wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->epoll < 0 || state_->wakeup < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeKey;
    if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wakeup, &event) != 0) {
        ::close(state_->wakeup);
        state_->wakeup = -1;
    }
}

Poller::~Poller() {
    if (state_->wakeup >= 0) ::close(state_->wakeup);
    if (state_->epoll >= 0) ::close(state_->epoll);
}

bool Poller::valid() const {
    return state_->epoll >= 0 && state_->wakeup >= 0;
}

bool Poller::watch(Handle handle, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    return ::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd(handle), &event) == 0;
}

void Poller::rearm(Handle handle, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    (void)::epoll_ctl(state_->epoll, EPOLL_CTL_MOD, fd(handle), &event);
}

void Poller::unwatch(Handle handle) {
    epoll_event event{};
    (void)::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd(handle), &event);
}

void Poller::wait(std::vector<std::uint64_t>& keys) {
    epoll_event events[64];
    const int count = ::epoll_wait(state_->epoll, events, 64, -1);
    for (int i = 0; i < count; ++i) {
        // A copy: epoll_event is packed on some systems (x86-64), so its key is not aligned for a reference.
        const std::uint64_t key = events[i].data.u64;
        if (key != wakeKey) {
            keys.push_back(key);
            continue;
        }
        std::uint64_t drained = 0;
        (void)!::read(state_->wakeup, &drained, sizeof(drained));
    }
}

void Poller::wake() {
    const std::uint64_t one = 1;
    (void)!::write(state_->wakeup, &one, sizeof(one));
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
