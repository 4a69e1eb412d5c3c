// SPDX-License-Identifier: MIT
// TCP packets on loopback, each row beside its plain POSIX peer in the same program:
// - TcpReceive: receivePacket against a plain loop of 64 KiB recv calls into a frame parser; the sender is the same
//   plain loop for both (one send call per frame), so only the receiving side differs.
// - TcpReceiveRun: the same with 16-byte packets sent 4096 frames per send call, so the receiver bounds the rate.
// - TcpPacket: writePacket to receivePacket end to end, against a plain sender and the plain 64 KiB reader.
// - TcpBurst16: bursts of 16-byte packets queued with writePacketAsync against the same bursts sent with
//   writePacket, each counted when a receiving TcpSocket has returned it.
// - TcpPingPong: one 16-byte packet each way.
// - TcpMemory: peak memory of one 256 MiB packet received and sent, in bytes per payload byte (counters), against
//   plain loops that hold nothing but the payload.
#include <lumoUtils/sockets.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Heap accounting for the memory rows. While `counting` is on, every allocation and release made through operator
// new/delete in this process (the library's included) moves `live`, and `peak` keeps its highest value; outside
// those windows the operators only forward to malloc. Counting only inside the window is enough: the peak of
// (allocated - released since the window opened) is the peak of live memory above what was live when it opened.
namespace heap {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void note(std::int64_t delta) {
    const std::int64_t now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* track(void* block) {
    if (block != nullptr && counting.load(std::memory_order_relaxed))
        note(static_cast<std::int64_t>(malloc_usable_size(block)));
    return block;
}

void* allocate(std::size_t size) {
    void* block = track(std::malloc(size == 0 ? 1 : size));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* block = track(std::aligned_alloc(align, (size + align - 1) / align * align));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    if (counting.load(std::memory_order_relaxed)) note(-static_cast<std::int64_t>(malloc_usable_size(block)));
    std::free(block);
}

// Opens a counting window; returns the peak above its start when closed.
class Window {
public:
    Window() {
        live.store(0);
        peak.store(0);
        counting.store(true);
    }
    std::int64_t close() {
        counting.store(false);
        return peak.load();
    }
};

} // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap::track(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap::track(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return heap::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return heap::allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    heap::release(block);
}
void operator delete[](void* block) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    heap::release(block);
}

namespace {

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::sockets::TcpSocket;

std::uint32_t loopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

// Waits (bounded) until `counter` reaches `target`.
bool waitFor(const std::atomic<std::int64_t>& counter, std::int64_t target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counter.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string frameOf(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame(payload.size() + 6, '\0');
    frame[0] = 0x7C;
    frame[1] = static_cast<char>(n >> 24);
    frame[2] = static_cast<char>(n >> 16);
    frame[3] = static_cast<char>(n >> 8);
    frame[4] = static_cast<char>(n);
    std::memcpy(&frame[5], payload.data(), payload.size());
    frame.back() = 0x7C;
    return frame;
}

// One send call for the whole buffer, completed when the system takes less (or a send time-out passes while
// `stop` is set, so a sender whose reader has gone away ends).
bool sendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>* stop = nullptr) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t result = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && (errno == EINTR || errno == EAGAIN) && !(stop != nullptr && stop->load())) continue;
        return false;
    }
    return true;
}

void setSendTimeout(int fd, int milliseconds) {
    timeval limit{0, milliseconds * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// A listening plain socket on 127.0.0.1 with a port the system picks; -1 on failure.
int plainListener(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopbackAddress();
    socklen_t size = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A connected pair of library sockets: client and the server's accepted connection.
struct LibraryPair {
    TcpSocket server;
    TcpSocket client;
    std::unique_ptr<TcpSocket> accepted;

    bool open() {
        struct Handover {
            std::mutex mutex;
            std::condition_variable ready;
            TcpSocket* socket = nullptr;
            bool done = false;
        };
        auto handover = std::make_shared<Handover>();
        std::uint16_t port = 0;
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            const int probe = plainListener(port);
            ::close(probe);
            const LumoError result = server.listen(port, 4, false, [handover](TcpSocket* socket, LumoError) {
                std::lock_guard<std::mutex> lock(handover->mutex);
                handover->socket = socket;
                handover->done = true;
                handover->ready.notify_all();
            });
            if (result != SUCCESS) port = 0;
        }
        if (port == 0 || client.connect(loopbackAddress(), port, 2000) != SUCCESS) return false;
        std::unique_lock<std::mutex> lock(handover->mutex);
        handover->ready.wait_for(lock, std::chrono::seconds(5), [&] { return handover->done; });
        accepted.reset(handover->socket);
        return accepted != nullptr;
    }
};

// A connected pair of plain sockets.
struct PlainPair {
    int client = -1;
    int server = -1;

    bool open() {
        std::uint16_t port = 0;
        const int listener = plainListener(port);
        if (listener < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = loopbackAddress();
        address.sin_port = htons(port);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(listener);
            return false;
        }
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        return server >= 0;
    }
    ~PlainPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

// A library socket connected to a plain one, for rows where one side must be the plain peer.
struct MixedPair {
    TcpSocket library;
    int plain = -1;

    bool open() {
        std::uint16_t port = 0;
        const int listener = plainListener(port);
        if (listener < 0) return false;
        if (library.connect(loopbackAddress(), port, 2000) == SUCCESS) plain = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        return plain >= 0;
    }
    ~MixedPair() {
        library.close();
        if (plain >= 0) ::close(plain);
    }
};

// The plain sender of the end-to-end rows: the frame assembled in one new buffer and handed to send() whole.
bool plainWritePacket(int fd, const std::string& payload) {
    const std::string frame = frameOf(payload);
    return sendAll(fd, frame.data(), frame.size());
}

// The plain receiver: recv calls of up to 64 KiB into a staging buffer, frames cut out of it by a small parser
// (header, payload copied into the output, end marker).
class PlainReceiver {
public:
    explicit PlainReceiver(int fd) : fd_(fd), staging_(64 << 10) {}

    bool receivePacket(std::string& payload) {
        std::uint8_t header[5];
        if (!take(header, sizeof(header))) return false;
        const std::size_t n = (std::size_t(header[1]) << 24) | (std::size_t(header[2]) << 16) |
                              (std::size_t(header[3]) << 8) | std::size_t(header[4]);
        payload.clear();
        payload.reserve(n);
        std::size_t left = n;
        while (left > 0) {
            if (begin_ == end_ && !refill()) return false;
            const std::size_t part = std::min(left, end_ - begin_);
            payload.append(reinterpret_cast<const char*>(staging_.data() + begin_), part);
            begin_ += part;
            left -= part;
        }
        std::uint8_t endMarker;
        return take(&endMarker, 1);
    }

private:
    bool refill() {
        const ssize_t received = ::recv(fd_, staging_.data(), staging_.size(), 0);
        if (received <= 0) return false;
        begin_ = 0;
        end_ = static_cast<std::size_t>(received);
        return true;
    }
    bool take(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (begin_ == end_ && !refill()) return false;
            out[i] = staging_[begin_++];
        }
        return true;
    }

    int fd_;
    std::vector<std::uint8_t> staging_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// A plain thread that sends `frame` again and again, one send call per frame, until stop() (or 120 s).
class FrameSender {
public:
    FrameSender(int fd, std::string frame) : fd_(fd), frame_(std::move(frame)) {
        setSendTimeout(fd_, 100);
        thread_ = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!stop_.load() && std::chrono::steady_clock::now() < deadline)
                if (!sendAll(fd_, frame_.data(), frame_.size(), &stop_)) break;
        });
    }
    void stop() {
        stop_.store(true);
        thread_.join();
    }

private:
    int fd_;
    std::string frame_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Receives one packet per iteration from a FrameSender on the other end.
template <typename Receive> void receiveFrames(benchmark::State& state, Receive receive) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::string payload;
    for (auto _ : state) {
        if (!receive(payload) || payload.size() != size) {
            state.SkipWithError("packet did not arrive whole");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// `count` frames of a payload of state.range(0) bytes, back to back.
std::string framesFor(const benchmark::State& state, std::size_t count) {
    const std::string frame = frameOf(std::string(static_cast<std::size_t>(state.range(0)), 'r'));
    std::string frames;
    frames.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        frames += frame;
    return frames;
}

// The sender hands `framesPerSend` frames to each send call.
void receiveLibrary(benchmark::State& state, std::size_t framesPerSend) {
    MixedPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    FrameSender sender(pair.plain, framesFor(state, framesPerSend));
    receiveFrames(state, [&](std::string& payload) { return pair.library.receivePacket(payload) == SUCCESS; });
    pair.library.close();
    sender.stop();
}

void receivePlain(benchmark::State& state, std::size_t framesPerSend) {
    PlainPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    FrameSender sender(pair.client, framesFor(state, framesPerSend));
    PlainReceiver reader(pair.server);
    receiveFrames(state, [&](std::string& payload) { return reader.receivePacket(payload); });
    ::shutdown(pair.server, SHUT_RDWR);
    sender.stop();
}

void BM_TcpReceive_Library(benchmark::State& state) {
    receiveLibrary(state, 1);
}

void BM_TcpReceive_PlainPosix(benchmark::State& state) {
    receivePlain(state, 1);
}

// Small packets from a sender that hands 4096 frames to each send call, so the receiving side bounds the rate: what
// a receiver of 16-byte packets can take at most (the ceiling of the burst rows).
void BM_TcpReceiveRun_Library(benchmark::State& state) {
    receiveLibrary(state, 4096);
}

void BM_TcpReceiveRun_PlainPosix(benchmark::State& state) {
    receivePlain(state, 4096);
}

// Packets per timed batch: about 4 MiB of frames, at least 8 packets.
std::int64_t batchFor(std::int64_t size) {
    const std::int64_t batch = (std::int64_t(4) << 20) / (size + 6);
    return batch < 8 ? 8 : (batch > 65536 ? 65536 : batch);
}

// Batches of `batch` packets of one payload go out through `send`. With `ahead` 0 each batch counts only once the
// receiver has counted every packet of it (a burst); with `ahead` 1 the sender may be one batch ahead of the
// receiver, which measures the steady flow without the stall of an idle connection's last segment (Nagle's rule
// waits for the acknowledgement of the previous segment). Every packet sent must arrive either way.
template <typename Send>
void sendBatches(benchmark::State& state, std::int64_t size, std::int64_t batch, std::int64_t ahead,
                 const std::atomic<std::int64_t>& received, Send send) {
    const std::string payload(static_cast<std::size_t>(size), 'p');
    std::int64_t sent = 0;
    std::chrono::steady_clock::duration sending{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < batch; ++i)
            send(payload);
        sending += std::chrono::steady_clock::now() - start;
        sent += batch;
        if (!waitFor(received, sent - ahead * batch)) {
            state.SkipWithError("packets did not arrive");
            break;
        }
    }
    if (!waitFor(received, sent)) state.SkipWithError("packets did not arrive");
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * size);
    // How fast the calls themselves return, apart from the wait for delivery: for queued sends, the caller's cost.
    const double seconds = std::chrono::duration<double>(sending).count();
    if (seconds > 0) state.counters["calls_per_second"] = static_cast<double>(sent) / seconds;
}

// Counts the packets the accepted library socket receives until the connection ends.
std::thread libraryReceiver(LibraryPair& pair, std::atomic<std::int64_t>& received) {
    return std::thread([&pair, &received] {
        std::string payload;
        while (pair.accepted->receivePacket(payload) == SUCCESS)
            received.fetch_add(1, std::memory_order_release);
    });
}

// Library sender to a receiving library socket; `send` is writePacket or writePacketAsync.
template <typename Send>
void libraryToLibrary(benchmark::State& state, std::int64_t size, std::int64_t batch, std::int64_t ahead, Send send,
                      bool nagle = false) {
    LibraryPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    if (nagle) pair.client.setNoDelay(false);
    std::atomic<std::int64_t> received{0};
    std::thread receiver = libraryReceiver(pair, received);
    sendBatches(state, size, batch, ahead, received, [&](const std::string& payload) { send(pair.client, payload); });
    pair.client.close();
    receiver.join();
}

void BM_TcpPacket_Library(benchmark::State& state) {
    libraryToLibrary(state, state.range(0), batchFor(state.range(0)), 1,
                     [](TcpSocket& socket, const std::string& payload) { socket.writePacket(payload); });
}

// The same with Nagle's algorithm back on the sending socket (setNoDelay(false)): a stream of small synchronous
// writes is joined into larger segments again, at the cost of latency for a request sent in several packets.
void BM_TcpPacket_LibraryNagle(benchmark::State& state) {
    libraryToLibrary(
        state, state.range(0), batchFor(state.range(0)), 1,
        [](TcpSocket& socket, const std::string& payload) { socket.writePacket(payload); }, true);
}

void BM_TcpPacket_PlainPosix(benchmark::State& state) {
    PlainPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    std::atomic<std::int64_t> received{0};
    std::thread receiver([&] {
        PlainReceiver reader(pair.server);
        std::string payload;
        while (reader.receivePacket(payload))
            received.fetch_add(1, std::memory_order_release);
    });
    sendBatches(state, state.range(0), batchFor(state.range(0)), 1, received,
                [&](const std::string& payload) { plainWritePacket(pair.client, payload); });
    ::shutdown(pair.client, SHUT_RDWR);
    receiver.join();
}

// Bursts of state.range(0) packets of 16 bytes; a burst counts when the receiving socket has returned all of it.
void BM_TcpBurst16_Async(benchmark::State& state) {
    libraryToLibrary(state, 16, state.range(0), 0,
                     [](TcpSocket& socket, const std::string& payload) { socket.writePacketAsync(payload); });
}

void BM_TcpBurst16_Sync(benchmark::State& state) {
    libraryToLibrary(state, 16, state.range(0), 0,
                     [](TcpSocket& socket, const std::string& payload) { socket.writePacket(payload); });
}

void BM_TcpPingPong_Library(benchmark::State& state) {
    LibraryPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    std::thread echo([&] {
        std::string payload;
        while (pair.accepted->receivePacket(payload) == SUCCESS)
            pair.accepted->writePacket(payload);
    });
    const std::string ping(16, 'p');
    std::string pong;
    for (auto _ : state) {
        if (pair.client.writePacket(ping) != SUCCESS || pair.client.receivePacket(pong) != SUCCESS) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    pair.client.close();
    echo.join();
    state.SetItemsProcessed(state.iterations());
}

void BM_TcpPingPong_PlainPosix(benchmark::State& state) {
    PlainPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    std::thread echo([&] {
        PlainReceiver reader(pair.server);
        std::string payload;
        while (reader.receivePacket(payload))
            plainWritePacket(pair.server, payload);
    });
    PlainReceiver reader(pair.client);
    const std::string ping(16, 'p');
    std::string pong;
    for (auto _ : state) {
        if (!plainWritePacket(pair.client, ping) || !reader.receivePacket(pong)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    ::shutdown(pair.client, SHUT_RDWR);
    echo.join();
    state.SetItemsProcessed(state.iterations());
}

// The memory rows: one packet of 256 MiB per iteration.
constexpr std::size_t hugePayload = std::size_t(256) << 20;

// Peak resident memory as a second, independent view of the heap counter: Linux resets the high-water mark when
// "5" is written to clear_refs. Returns -1 where that is not available.
std::int64_t statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, keyLength, key) == 0) return std::atoll(line.c_str() + keyLength);
    return -1;
}

class ResidentWindow {
public:
    ResidentWindow() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        valid_ = clear.good();
        start_ = statusKiB("VmRSS:");
    }
    std::int64_t close() const {
        const std::int64_t high = statusKiB("VmHWM:");
        return valid_ && high >= 0 && start_ >= 0 ? (high - start_) * 1024 : -1;
    }

private:
    bool valid_ = false;
    std::int64_t start_ = -1;
};

// Runs `measured` once per iteration inside both windows; `held` is what the caller holds already when the call
// starts (the payload to be sent), counted on top of what the call adds.
template <typename Measured> void measurePeak(benchmark::State& state, std::size_t held, Measured measured) {
    std::int64_t heapPeak = 0;
    std::int64_t residentPeak = 0;
    for (auto _ : state) {
        const ResidentWindow resident;
        heap::Window window;
        const bool ok = measured();
        heapPeak = std::max(heapPeak, window.close());
        residentPeak = std::max(residentPeak, resident.close());
        if (!ok) {
            state.SkipWithError("the packet did not go through whole");
            return;
        }
    }
    const double perByte = 1.0 / static_cast<double>(hugePayload);
    state.counters["heap_per_byte"] = static_cast<double>(heapPeak + static_cast<std::int64_t>(held)) * perByte;
    if (residentPeak >= 0)
        state.counters["rss_per_byte"] = static_cast<double>(residentPeak + static_cast<std::int64_t>(held)) * perByte;
}

// The huge frame, sent once per request by a plain thread, from memory allocated before any window opens.
class HugeFrameSender {
public:
    explicit HugeFrameSender(int fd) : fd_(fd), frame_(frameOf(std::string(hugePayload, 'h'))) {
        setSendTimeout(fd_, 100);
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                wake_.wait(lock, [this] { return requested_ > 0 || stop_; });
                if (stop_) return;
                --requested_;
                lock.unlock();
                const bool ok = sendAll(fd_, frame_.data(), frame_.size(), &stopFlag_);
                lock.lock();
                if (!ok) return;
            }
        });
    }
    void sendOnce() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requested_;
        wake_.notify_all();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        stopFlag_.store(true);
        thread_.join();
    }

private:
    int fd_;
    std::string frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int requested_ = 0;
    bool stop_ = false;
    std::atomic<bool> stopFlag_{false};
    std::thread thread_;
};

// Reads and drops `count` bytes into a fixed buffer, so the reader adds nothing to the heap.
bool drain(int fd, std::size_t count) {
    static char sink[64 << 10];
    while (count > 0) {
        const ssize_t received = ::recv(fd, sink, std::min(sizeof(sink), count), 0);
        if (received <= 0) return false;
        count -= static_cast<std::size_t>(received);
    }
    return true;
}

void BM_TcpMemory_Receive_Library(benchmark::State& state) {
    MixedPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    HugeFrameSender sender(pair.plain);
    measurePeak(state, 0, [&] {
        sender.sendOnce();
        std::string payload;
        return pair.library.receivePacket(payload) == SUCCESS && payload.size() == hugePayload;
    });
    pair.library.close();
    sender.stop();
}

void BM_TcpMemory_Receive_PlainPosix(benchmark::State& state) {
    PlainPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    HugeFrameSender sender(pair.client);
    PlainReceiver reader(pair.server);
    measurePeak(state, 0, [&] {
        sender.sendOnce();
        std::string payload;
        return reader.receivePacket(payload) && payload.size() == hugePayload;
    });
    ::shutdown(pair.server, SHUT_RDWR);
    sender.stop();
}

// Sends the huge payload through `send` while a plain thread drains the frame.
template <typename Send> void measureHugeSend(benchmark::State& state, int drainFd, Send send) {
    const std::string payload(hugePayload, 's');
    measurePeak(state, payload.size(), [&] {
        bool drained = false;
        std::thread reader([&] { drained = drain(drainFd, hugePayload + 6); });
        const bool sent = send(payload);
        reader.join();
        return sent && drained;
    });
}

void BM_TcpMemory_Send_Library(benchmark::State& state) {
    MixedPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    measureHugeSend(state, pair.plain,
                    [&](const std::string& payload) { return pair.library.writePacket(payload) == SUCCESS; });
}

// The plain peer hands header, payload and end marker to one gather call, so it holds only the payload.
void BM_TcpMemory_Send_PlainPosix(benchmark::State& state) {
    PlainPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    measureHugeSend(state, pair.server, [&](const std::string& payload) {
        const std::string frame = frameOf("");
        iovec parts[3] = {{const_cast<char*>(frame.data()), 5},
                          {const_cast<char*>(payload.data()), payload.size()},
                          {const_cast<char*>(frame.data()) + 5, 1}};
        std::size_t left = 5 + payload.size() + 1;
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        while (left > 0) {
            const ssize_t sent = ::sendmsg(pair.client, &message, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            left -= static_cast<std::size_t>(sent);
            auto done = static_cast<std::size_t>(sent);
            while (done > 0 && done >= message.msg_iov->iov_len) {
                done -= message.msg_iov->iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            }
            if (done > 0) {
                message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + done;
                message.msg_iov->iov_len -= done;
            }
        }
        return true;
    });
}

} // namespace

BENCHMARK(BM_TcpReceive_Library)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_TcpReceive_PlainPosix)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_TcpReceiveRun_Library)->Arg(16)->UseRealTime();
BENCHMARK(BM_TcpReceiveRun_PlainPosix)->Arg(16)->UseRealTime();
BENCHMARK(BM_TcpPacket_Library)->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TcpPacket_LibraryNagle)->Arg(16)->Arg(1 << 10)->UseRealTime();
BENCHMARK(BM_TcpPacket_PlainPosix)->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TcpBurst16_Async)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_TcpBurst16_Sync)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_TcpPingPong_Library)->UseRealTime();
BENCHMARK(BM_TcpPingPong_PlainPosix)->UseRealTime();
BENCHMARK(BM_TcpMemory_Receive_Library)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TcpMemory_Receive_PlainPosix)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TcpMemory_Send_Library)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TcpMemory_Send_PlainPosix)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
