// SPDX-License-Identifier: MIT
#include "systemCallFaults.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumoTest::faults {
namespace {

// One instance is shared by the test, which sets it through arm(), record() and disarm(), and by
// the interposed calls, which consult it through decide() on whatever thread they run. The flags
// and the countdown are atomic for that reason, and the log has its own mutex. `fault` is a plain
// field, written by arm() while recording and before `armed` is set.
struct State {
    std::atomic<bool> recording{false};
    std::atomic<bool> armed{false};
    std::atomic<bool> injected{false};
    std::atomic<int> remaining{0}; // matching calls still to pass before the one that fails
    Fault fault{Call::write};
    std::mutex logMutex;
    std::vector<std::string> log;
};

// Built on first use, so an interposed call made during another file's static initialization still
// finds a constructed State.
State& state() {
    static State instance;
    return instance;
}

// What the call at hand should do: nothing special, fail, or move half. `fd` is -1 for a call on no descriptor.
enum class Verdict { pass, fail, partial };

// Logs the call first and then decides its fate, so the call that receives the fault appears in
// the log too.
Verdict decide(Call call, int fd) {
    State& s = state();
    // A descriptor of -1 gets past this test, so calls without a descriptor are logged and can be
    // faulted; 0 to 2 are neither logged nor counted.
    if (!s.recording.load() || (fd >= 0 && fd <= 2)) return Verdict::pass;
    {
        const std::lock_guard<std::mutex> lock(s.logMutex);
        s.log.push_back(fd >= 0 ? std::string(callName(call)) + " " + std::to_string(fd) : callName(call));
    }
    if (!s.armed.load() || s.fault.call != call) return Verdict::pass;
    // fetch_sub returns the value before the subtraction. With nth = 3, matching calls see 3, 2
    // and 1, and the third is chosen; even with several threads just one of them sees the 1.
    if (s.remaining.fetch_sub(1) != 1) return Verdict::pass;
    // Disarming here makes the fault strike once, while recording goes on.
    s.armed = false;
    s.injected = true;
    return s.fault.effect == Effect::partial ? Verdict::partial : Verdict::fail;
}

int injectedError() {
    return state().fault.error;
}

// Sends the first half of the message's bytes (all of a one-byte message), as a send cut short by a full buffer.
template <typename Send> ssize_t sendFirstHalf(Send* send, int fd, const msghdr& message, int flags) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < message.msg_iovlen; ++i)
        total += message.msg_iov[i].iov_len;
    // Half is rounded down, so 5 bytes become 2. A single byte is sent whole, because half of it
    // would be nothing.
    std::size_t left = total > 1 ? total / 2 : total;
    std::vector<iovec> pieces;
    // Copies the buffers until the half is used up, cutting the last one. For buffers of 3 and 5
    // bytes, `left` starts at 4: the first goes whole and the second is cut to 1 byte.
    for (std::size_t i = 0; i < message.msg_iovlen && left != 0; ++i) {
        iovec piece = message.msg_iov[i];
        piece.iov_len = std::min(piece.iov_len, left);
        left -= piece.iov_len;
        pieces.push_back(piece);
    }
    // Copying the header keeps the address and control data, and the caller's own buffer array
    // stays unchanged.
    msghdr half = message;
    half.msg_iov = pieces.data();
    half.msg_iovlen = pieces.size();
    return send(fd, &half, flags);
}

// RTLD_NEXT searches the objects after this one, so it finds the C library's function. A plain
// call by name would reach the definition below and recurse.
template <typename Function> Function* real(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

} // namespace

const char* callName(Call call) {
    switch (call) {
    case Call::write: return "write";
    case Call::read: return "read";
    case Call::fsync: return "fsync";
    case Call::rename: return "rename";
    case Call::close: return "close";
    case Call::fclose: return "fclose";
    case Call::fchmod: return "fchmod";
    case Call::readlink: return "readlink";
    case Call::connect: return "connect";
    case Call::recv: return "recv";
    case Call::recvmsg: return "recvmsg";
    case Call::sendmsg: return "sendmsg";
    }
    return "?";
}

// Recording goes off first and on last, so calls made in between by other threads are passed
// through by decide() instead of meeting a half-set fault.
void arm(const Fault& fault) {
    State& s = state();
    s.recording = false;
    {
        const std::lock_guard<std::mutex> lock(s.logMutex);
        s.log.clear();
    }
    s.fault = fault;
    s.remaining = fault.nth;
    s.injected = false;
    s.armed = true;
    s.recording = true;
}

// Clears `armed` as well, so a fault left over from an earlier arm() that never struck cannot
// strike now.
void record() {
    State& s = state();
    s.armed = false;
    s.recording = false;
    {
        const std::lock_guard<std::mutex> lock(s.logMutex);
        s.log.clear();
    }
    s.injected = false;
    s.recording = true;
}

// Leaves the log in place, so recorded() can still be read afterwards; the next arm() or record()
// clears it.
bool disarm() {
    State& s = state();
    s.armed = false;
    s.recording = false;
    return s.injected.load();
}

// Returns a copy made under the lock, so the caller can inspect it while other threads go on
// logging.
std::vector<std::string> recorded() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.logMutex);
    return s.log;
}

} // namespace lumoTest::faults

using lumoTest::faults::Call;
using lumoTest::faults::decide;
using lumoTest::faults::injectedError;
using lumoTest::faults::real;
using lumoTest::faults::sendFirstHalf;
using lumoTest::faults::Verdict;

extern "C" {

// The real function is looked up once, on the first call, and kept in `next`.
ssize_t write(int fd, const void* data, size_t size) {
    static auto* next = real<ssize_t(int, const void*, size_t)>("write");
    switch (decide(Call::write, fd)) {
    case Verdict::pass: break;
    case Verdict::fail: errno = injectedError(); return -1;
    case Verdict::partial: return next(fd, data, size > 1 ? size / 2 : size);
    }
    return next(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size) {
    static auto* next = real<ssize_t(int, void*, size_t)>("read");
    switch (decide(Call::read, fd)) {
    case Verdict::pass: break;
    case Verdict::fail: errno = injectedError(); return -1;
    // Halves the buffer offered, not the data found: 10 waiting bytes still arrive whole in a
    // buffer of 4096. A size of 1 is kept, since a read of 0 bytes would look like the end of the
    // file.
    case Verdict::partial: return next(fd, data, size > 1 ? size / 2 : size);
    }
    return next(fd, data, size);
}

int fsync(int fd) {
    static auto* next = real<int(int)>("fsync");
    // There is no half of an fsync, so a fault armed as partial fails here as well. The other
    // calls that compare with Verdict::pass act the same way.
    if (decide(Call::fsync, fd) != Verdict::pass) {
        errno = injectedError();
        return -1;
    }
    return next(fd);
}

int rename(const char* from, const char* to) noexcept {
    static auto* next = real<int(const char*, const char*)>("rename");
    if (decide(Call::rename, -1) != Verdict::pass) {
        errno = injectedError();
        return -1;
    }
    return next(from, to);
}

int close(int fd) {
    static auto* next = real<int(int)>("close");
    if (decide(Call::close, fd) != Verdict::pass) {
        // As on Linux after EIO: the descriptor is gone all the same.
        next(fd);
        // Set after the real close, which may itself change errno.
        errno = injectedError();
        return -1;
    }
    return next(fd);
}

int fclose(FILE* stream) {
    static auto* next = real<int(FILE*)>("fclose");
    // The null test comes first because fileno() needs a valid stream.
    if (stream != nullptr && decide(Call::fclose, fileno(stream)) != Verdict::pass) {
        // The real fclose flushes and frees the stream, so the caller must not use it again even
        // though it gets EOF.
        next(stream);
        errno = injectedError();
        return EOF;
    }
    return next(stream);
}

int fchmod(int fd, mode_t mode) noexcept {
    static auto* next = real<int(int, mode_t)>("fchmod");
    if (decide(Call::fchmod, fd) != Verdict::pass) {
        errno = injectedError();
        return -1;
    }
    return next(fd, mode);
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
    static auto* next = real<ssize_t(const char*, char*, size_t)>("readlink");
    // readlink works on a path, so it passes -1 and is logged by name alone.
    if (decide(Call::readlink, -1) != Verdict::pass) {
        errno = injectedError();
        return -1;
    }
    return next(path, buffer, size);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static auto* next = real<int(int, const struct sockaddr*, socklen_t)>("connect");
    if (decide(Call::connect, fd) != Verdict::pass) {
        // No connection attempt is made, and the descriptor stays open for the caller to close.
        errno = injectedError();
        return -1;
    }
    return next(fd, address, length);
}

ssize_t recv(int fd, void* data, size_t size, int flags) {
    static auto* next = real<ssize_t(int, void*, size_t, int)>("recv");
    switch (decide(Call::recv, fd)) {
    case Verdict::pass: break;
    case Verdict::fail: errno = injectedError(); return -1;
    // On a stream socket the bytes that do not fit wait for the next recv; a datagram socket
    // discards them.
    case Verdict::partial: return next(fd, data, size > 1 ? size / 2 : size, flags);
    }
    return next(fd, data, size, flags);
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static auto* next = real<ssize_t(int, struct msghdr*, int)>("recvmsg");
    if (decide(Call::recvmsg, fd) != Verdict::pass) {
        errno = injectedError();
        return -1;
    }
    return next(fd, message, flags);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static auto* next = real<ssize_t(int, const struct msghdr*, int)>("sendmsg");
    switch (decide(Call::sendmsg, fd)) {
    case Verdict::pass: break;
    case Verdict::fail: errno = injectedError(); return -1;
    // A message may be spread over several buffers, so halving it needs the helper rather than a
    // smaller size.
    case Verdict::partial: return sendFirstHalf(next, fd, *message, flags);
    }
    return next(fd, message, flags);
}

} // extern "C"
