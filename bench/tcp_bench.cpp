// SPDX-License-Identifier: MIT
// TCP packet throughput and latency on loopback: lumo_sockets' writePacket/receivePacket (and writePacketAsync)
// against a plain POSIX loop that sends the same frames and receives them with 256-byte reads.
#include <lumoUtils/sockets.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::sockets::TcpSocket;

std::uint32_t loopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

// Packets per timed batch: about 4 MiB of frames, at least 8 packets.
std::int64_t batchFor(std::int64_t size) {
    const std::int64_t batch = (std::int64_t(4) << 20) / (size + 6);
    return batch < 8 ? 8 : (batch > 65536 ? 65536 : batch);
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

std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopbackAddress();
    socklen_t size = sizeof(address);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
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
            const std::uint16_t candidate = freePort();
            const LumoError result = server.listen(candidate, 4, false, [handover](TcpSocket* socket, LumoError) {
                std::lock_guard<std::mutex> lock(handover->mutex);
                handover->socket = socket;
                handover->done = true;
                handover->ready.notify_all();
            });
            if (result == SUCCESS) port = candidate;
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
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = loopbackAddress();
        socklen_t size = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(listener);
            return false;
        }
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

// The plain sender: the frame assembled in one new buffer and handed to send() whole, as the library does.
bool plainWritePacket(int fd, const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame(payload.size() + 6);
    frame[0] = 0x7C;
    frame[1] = static_cast<std::uint8_t>(n >> 24);
    frame[2] = static_cast<std::uint8_t>(n >> 16);
    frame[3] = static_cast<std::uint8_t>(n >> 8);
    frame[4] = static_cast<std::uint8_t>(n);
    std::memcpy(frame.data() + 5, payload.data(), payload.size());
    frame.back() = 0x7C;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t result = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

// The plain receiver: 256-byte reads, frames cut out of the pending bytes.
class PlainReceiver {
public:
    explicit PlainReceiver(int fd) : fd_(fd) {}
    bool receivePacket(std::string& payload) {
        for (;;) {
            if (pending_.size() - offset_ >= 5) {
                const std::uint8_t* p = pending_.data() + offset_;
                const std::uint64_t n = (std::uint64_t(p[1]) << 24) | (std::uint64_t(p[2]) << 16) |
                                        (std::uint64_t(p[3]) << 8) | std::uint64_t(p[4]);
                if (pending_.size() - offset_ >= n + 6) {
                    payload.assign(reinterpret_cast<const char*>(p) + 5, static_cast<std::size_t>(n));
                    offset_ += static_cast<std::size_t>(n) + 6;
                    if (offset_ == pending_.size()) {
                        pending_.clear();
                        offset_ = 0;
                    }
                    return true;
                }
            }
            std::uint8_t chunk[256];
            const ssize_t received = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (received <= 0) return false;
            if (offset_ != 0) {
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset_));
                offset_ = 0;
            }
            pending_.insert(pending_.end(), chunk, chunk + received);
        }
    }

private:
    int fd_;
    std::vector<std::uint8_t> pending_;
    std::size_t offset_ = 0;
};

// The timed part shared by the one-way benchmarks: batches of one payload go out through `send`, and each batch
// counts only once the receiver has counted every packet of it.
template <typename Send>
void sendBatches(benchmark::State& state, const std::atomic<std::int64_t>& received, Send send) {
    const std::int64_t size = state.range(0);
    const std::string payload(static_cast<std::size_t>(size), 'p');
    const std::int64_t batch = batchFor(size);
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i)
            send(payload);
        sent += batch;
        if (!waitFor(received, sent)) {
            state.SkipWithError("packets did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * size);
}

// Counts the packets the accepted library socket receives until the connection ends.
std::thread libraryReceiver(LibraryPair& pair, std::atomic<std::int64_t>& received) {
    return std::thread([&pair, &received] {
        std::string payload;
        while (pair.accepted->receivePacket(payload) == SUCCESS)
            received.fetch_add(1, std::memory_order_release);
    });
}

void BM_TcpPacket_Library(benchmark::State& state) {
    LibraryPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    std::atomic<std::int64_t> received{0};
    std::thread receiver = libraryReceiver(pair, received);
    sendBatches(state, received, [&](const std::string& payload) { pair.client.writePacket(payload); });
    pair.client.close();
    receiver.join();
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
    sendBatches(state, received, [&](const std::string& payload) { plainWritePacket(pair.client, payload); });
    ::shutdown(pair.client, SHUT_RDWR);
    receiver.join();
}

// Queued sends: the caller only copies and queues; the worker frames and sends.
void BM_TcpPacket_LibraryAsync(benchmark::State& state) {
    LibraryPair pair;
    if (!pair.open()) return state.SkipWithError("could not connect on loopback");
    std::atomic<std::int64_t> received{0};
    std::thread receiver = libraryReceiver(pair, received);
    sendBatches(state, received, [&](const std::string& payload) { pair.client.writePacketAsync(payload); });
    pair.client.close();
    receiver.join();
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

} // namespace

BENCHMARK(BM_TcpPacket_Library)->Arg(16)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TcpPacket_PlainPosix)->Arg(16)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TcpPacket_LibraryAsync)->Arg(16)->Arg(1024)->UseRealTime();
BENCHMARK(BM_TcpPingPong_Library)->UseRealTime();
BENCHMARK(BM_TcpPingPong_PlainPosix)->UseRealTime();

BENCHMARK_MAIN();
