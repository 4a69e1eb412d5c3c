// SPDX-License-Identifier: MIT
// What connections cost, and IPv6 against IPv4 loopback, beside each other in the same program:
// - IdleConnections: a server whose every accepted connection has a receive callback (one loop thread each), with
//   N idle plain-socket clients in the same process. Counters: threads and resident memory per connection above the
//   empty server, idle and again after one 64 KiB packet has passed on every connection.
// - PingPong16: one 16-byte packet each way, over 127.0.0.1 and over ::1.
// - Stream64K: 64 KiB packets one way, over 127.0.0.1 and over ::1.
// Run pinned and interleaved, e.g. taskset -c 2-5 connections_bench --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5; take ratios from one run.
#include <lumoUtils/sockets.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;

// A field of /proc/self/status ("Threads", "VmRSS" in KiB); -1 when absent.
long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Raises the descriptor limit to its hard limit where allowed; the limit now in force.
rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// Accepted connections, each with a receive callback counting what arrives. The benchmark deletes them: the last
// reference to this may go on a callback thread, which must not destroy its own socket.
struct Server {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TcpSocket*> accepted;
    std::size_t packets = 0;

    void deleteAccepted() {
        std::vector<TcpSocket*> taken;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            taken.swap(accepted);
        }
        for (TcpSocket* socket : taken)
            delete socket;
    }
    bool waitFor(std::size_t connections, std::size_t packetCount) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return accepted.size() >= connections && packets >= packetCount; });
    }
};

int plainClient(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

std::string frame(std::size_t size) {
    std::string bytes(size + 6, 'x');
    bytes[0] = bytes[size + 5] = '\x7C';
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

void BM_IdleConnections_ThreadPerConnection(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    if (raiseDescriptorLimit() < 2 * count + 64) return state.SkipWithError("descriptor limit too low");
    for (auto _ : state) {
        auto server = std::make_shared<Server>();
        TcpSocket listener;
        const auto onConnection = [server](TcpSocket* socket, LumoError result) {
            if (result != SUCCESS) return;
            socket->receiveCallback([server](std::vector<std::uint8_t>, TcpSocket*, LumoError packet) {
                if (packet != SUCCESS) return;
                const std::lock_guard<std::mutex> lock(server->mutex);
                ++server->packets;
                server->changed.notify_all();
            });
            const std::lock_guard<std::mutex> lock(server->mutex);
            server->accepted.push_back(socket);
            server->changed.notify_all();
        };
        if (listener.listen(Endpoint::loopback(0), 1024, true, onConnection) != SUCCESS)
            return state.SkipWithError("could not listen on loopback");
        const long threadsBefore = statusField("Threads");
        const long residentBefore = statusField("VmRSS");
        std::vector<int> clients;
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = plainClient(listener.getLocalPort());
            if (fd < 0) break;
            clients.push_back(fd);
        }
        if (clients.size() != count || !server->waitFor(count, 0)) {
            for (const int fd : clients)
                ::close(fd);
            listener.close();
            server->deleteAccepted();
            return state.SkipWithError("could not connect every client");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long threadsIdle = statusField("Threads");
        const long residentIdle = statusField("VmRSS");
        const std::string packet = frame(64 << 10);
        for (const int fd : clients)
            (void)sendAll(fd, packet);
        const bool delivered = server->waitFor(count, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long residentAfter = statusField("VmRSS");
        const double n = static_cast<double>(count);
        state.counters["threads_per_conn"] = static_cast<double>(threadsIdle - threadsBefore) / n;
        state.counters["rss_KiB_per_conn_idle"] = static_cast<double>(residentIdle - residentBefore) / n;
        state.counters["rss_KiB_per_conn_after_64K"] = static_cast<double>(residentAfter - residentBefore) / n;
        state.counters["delivered"] = delivered ? 1 : 0;
        for (const int fd : clients)
            ::close(fd);
        listener.close();
        server->deleteAccepted();
    }
}

// A connected pair over loopback of `family`: the client and the accepted connection.
struct Pair {
    TcpSocket client;
    std::unique_ptr<TcpSocket> accepted;

    bool open(AddressFamily family) {
        TcpSocket listener;
        std::mutex mutex;
        std::condition_variable changed;
        TcpSocket* got = nullptr;
        if (listener.listen(Endpoint::loopback(0, family), 1, false, [&](TcpSocket* socket, LumoError) {
                const std::lock_guard<std::mutex> lock(mutex);
                got = socket;
                changed.notify_all();
            }) != SUCCESS)
            return false;
        Endpoint remote;
        if (Endpoint::fromAddress(Endpoint::loopback(0, family).address(), listener.getLocalPort(), remote) !=
                SUCCESS ||
            client.connect(remote, 2000) != SUCCESS)
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return got != nullptr; });
        accepted.reset(got);
        return got != nullptr;
    }
};

void pingPong(benchmark::State& state, AddressFamily family) {
    Pair pair;
    if (!pair.open(family)) return state.SkipWithError("could not connect on this loopback");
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

void stream(benchmark::State& state, AddressFamily family) {
    Pair pair;
    if (!pair.open(family)) return state.SkipWithError("could not connect on this loopback");
    const std::string payload(64 << 10, 's');
    std::atomic<bool> failed{false};
    std::int64_t sent = 0;
    for (auto _ : state) {
        // A batch of 64 packets per iteration, received by the other side before the next batch.
        std::thread reader([&] {
            std::string got;
            for (int i = 0; i < 64; ++i)
                if (pair.accepted->receivePacket(got) != SUCCESS) failed = true;
        });
        for (int i = 0; i < 64; ++i)
            if (pair.client.writePacket(payload) != SUCCESS) failed = true;
        reader.join();
        sent += 64;
        if (failed) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    state.SetBytesProcessed(sent * static_cast<std::int64_t>(payload.size()));
}

void BM_PingPong16_IPv4(benchmark::State& state) {
    pingPong(state, AddressFamily::IPv4);
}
void BM_PingPong16_IPv6(benchmark::State& state) {
    pingPong(state, AddressFamily::IPv6);
}
void BM_Stream64K_IPv4(benchmark::State& state) {
    stream(state, AddressFamily::IPv4);
}
void BM_Stream64K_IPv6(benchmark::State& state) {
    stream(state, AddressFamily::IPv6);
}

} // namespace

BENCHMARK(BM_IdleConnections_ThreadPerConnection)->Arg(1000)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PingPong16_IPv4)->UseRealTime();
BENCHMARK(BM_PingPong16_IPv6)->UseRealTime();
BENCHMARK(BM_Stream64K_IPv4)->UseRealTime();
BENCHMARK(BM_Stream64K_IPv6)->UseRealTime();

BENCHMARK_MAIN();
