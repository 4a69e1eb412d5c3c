// SPDX-License-Identifier: MIT
// What connections cost, and IPv6 against IPv4 loopback, beside each other in the same program:
// - IdleConnections: a server whose every accepted connection has a receive callback, on a thread of its own
//   (ThreadPerConnection) or on one EventLoop, with N idle plain-socket clients in a child process. Counters:
//   threads and resident memory per connection above the empty server, idle and again after one 64 KiB packet has
//   passed on every connection.
// - Echo: 64 client threads x 1,000 16-byte echoes each against a server echoing from its receive callbacks, on
//   threads of their own or on an EventLoop.
// - LoopPingPong16: one 16-byte packet each way, the server answering from a callback on its own thread or on an
//   EventLoop.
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
#include <sys/wait.h>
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
using lumoUtils::sockets::EventLoop;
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

// A child process holding `count` plain connections to `port`; told by one byte on a pipe to send one 64 KiB packet
// on each, and by closing the pipe to close them and end.
struct ClientProcess {
    pid_t pid = -1;
    int command = -1; // write end
    int report = -1;  // read end: one byte when connected, one when sent

    bool start(std::uint16_t port, std::size_t count) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::vector<int> fds;
            for (std::size_t i = 0; i < count; ++i) {
                const int fd = plainClient(port);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            char done = fds.size() == count ? 'c' : 'f';
            (void)!::write(fromChild[1], &done, 1);
            const std::string packet = frame(64 << 10);
            char order = 0;
            while (::read(toChild[0], &order, 1) == 1) {
                for (const int fd : fds)
                    (void)sendAll(fd, packet);
                done = 's';
                (void)!::write(fromChild[1], &done, 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        command = toChild[1];
        report = fromChild[0];
        char connected = 0;
        return ::read(report, &connected, 1) == 1 && connected == 'c';
    }
    bool sendPackets() {
        const char order = 's';
        char done = 0;
        return ::write(command, &order, 1) == 1 && ::read(report, &done, 1) == 1;
    }
    ~ClientProcess() {
        if (command >= 0) ::close(command);
        if (report >= 0) ::close(report);
        if (pid > 0) (void)::waitpid(pid, nullptr, 0);
    }
};

// One run of the idle-connections row; `loop` null for a thread per connection.
void idleConnections(benchmark::State& state, EventLoop* loop) {
    const auto count = static_cast<std::size_t>(state.range(0));
    if (raiseDescriptorLimit() < count + 64) return state.SkipWithError("descriptor limit too low");
    for (auto _ : state) {
        auto server = std::make_shared<Server>();
        const auto onPacket = [server](std::vector<std::uint8_t>, TcpSocket*, LumoError packet) {
            if (packet != SUCCESS) return;
            const std::lock_guard<std::mutex> lock(server->mutex);
            ++server->packets;
            server->changed.notify_all();
        };
        const auto onConnection = [server, onPacket, loop](TcpSocket* socket, LumoError result) {
            if (result != SUCCESS) return;
            if (loop) {
                socket->receiveCallback(onPacket, *loop);
            } else {
                socket->receiveCallback(onPacket);
            }
            const std::lock_guard<std::mutex> lock(server->mutex);
            server->accepted.push_back(socket);
            server->changed.notify_all();
        };
        TcpSocket listener;
        const LumoError listened = loop ? listener.listen(Endpoint::loopback(0), 4096, true, onConnection, *loop)
                                        : listener.listen(Endpoint::loopback(0), 4096, true, onConnection);
        if (listened != SUCCESS) return state.SkipWithError("could not listen on loopback");
        const long threadsBefore = statusField("Threads");
        const long residentBefore = statusField("VmRSS");
        {
            ClientProcess clients;
            if (!clients.start(listener.getLocalPort(), count) || !server->waitFor(count, 0)) {
                listener.close();
                server->deleteAccepted();
                return state.SkipWithError("could not connect every client");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const long threadsIdle = statusField("Threads");
            const long residentIdle = statusField("VmRSS");
            const bool sent = clients.sendPackets();
            const bool delivered = sent && server->waitFor(count, count);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const long residentAfter = statusField("VmRSS");
            const double n = static_cast<double>(count);
            state.counters["threads_total"] = static_cast<double>(threadsIdle);
            state.counters["threads_per_conn"] = static_cast<double>(threadsIdle - threadsBefore) / n;
            state.counters["rss_KiB_per_conn_idle"] = static_cast<double>(residentIdle - residentBefore) / n;
            state.counters["rss_KiB_per_conn_after_64K"] = static_cast<double>(residentAfter - residentBefore) / n;
            state.counters["rss_MiB_above_empty_after_64K"] =
                static_cast<double>(residentAfter - residentBefore) / 1024;
            state.counters["delivered"] = delivered ? 1 : 0;
        }
        listener.close();
        server->deleteAccepted();
    }
}

void BM_IdleConnections_ThreadPerConnection(benchmark::State& state) {
    idleConnections(state, nullptr);
}

void BM_IdleConnections_EventLoop(benchmark::State& state) {
    EventLoop loop;
    idleConnections(state, &loop);
}

// A server echoing every packet from its receive callback, on threads of its own or on `loop`.
struct EchoServer {
    TcpSocket listener;
    std::shared_ptr<Server> served = std::make_shared<Server>();

    bool open(EventLoop* loop) {
        const auto echo = [](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
            if (result == SUCCESS) (void)self->writePacket(payload);
        };
        const auto onConnection = [served = served, echo, loop](TcpSocket* socket, LumoError result) {
            if (result != SUCCESS) return;
            if (loop) {
                socket->receiveCallback(echo, *loop);
            } else {
                socket->receiveCallback(echo);
            }
            const std::lock_guard<std::mutex> lock(served->mutex);
            served->accepted.push_back(socket);
        };
        return (loop ? listener.listen(Endpoint::loopback(0), 256, true, onConnection, *loop)
                     : listener.listen(Endpoint::loopback(0), 256, true, onConnection)) == SUCCESS;
    }
    ~EchoServer() {
        listener.close();
        served->deleteAccepted();
    }
};

void echo(benchmark::State& state, EventLoop* loop) {
    EchoServer server;
    if (!server.open(loop)) return state.SkipWithError("could not listen on loopback");
    constexpr int clients = 64;
    constexpr int echoes = 1000;
    std::vector<std::unique_ptr<TcpSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(std::make_unique<TcpSocket>());
        if (sockets.back()->connect(Endpoint::loopback(server.listener.getLocalPort()), 2000) != SUCCESS)
            return state.SkipWithError("could not connect");
    }
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                const std::string ping(16, 'e');
                std::string pong;
                for (int n = 0; n < echoes; ++n)
                    if (sockets[static_cast<std::size_t>(i)]->writePacket(ping) != SUCCESS ||
                        sockets[static_cast<std::size_t>(i)]->receivePacket(pong) != SUCCESS)
                        failed = true;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        if (failed) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * clients * echoes);
}

void BM_Echo64x1000_ThreadPerConnection(benchmark::State& state) {
    echo(state, nullptr);
}

void BM_Echo64x1000_EventLoop(benchmark::State& state) {
    EventLoop loop;
    echo(state, &loop);
}

void loopPingPong(benchmark::State& state, EventLoop* loop) {
    EchoServer server;
    if (!server.open(loop)) return state.SkipWithError("could not listen on loopback");
    TcpSocket client;
    if (client.connect(Endpoint::loopback(server.listener.getLocalPort()), 2000) != SUCCESS)
        return state.SkipWithError("could not connect");
    const std::string ping(16, 'p');
    std::string pong;
    for (auto _ : state) {
        if (client.writePacket(ping) != SUCCESS || client.receivePacket(pong) != SUCCESS) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LoopPingPong16_ThreadPerConnection(benchmark::State& state) {
    loopPingPong(state, nullptr);
}

void BM_LoopPingPong16_EventLoop(benchmark::State& state) {
    EventLoop loop;
    loopPingPong(state, &loop);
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
BENCHMARK(BM_IdleConnections_EventLoop)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Echo64x1000_ThreadPerConnection)->UseRealTime();
BENCHMARK(BM_Echo64x1000_EventLoop)->UseRealTime();
BENCHMARK(BM_LoopPingPong16_ThreadPerConnection)->UseRealTime();
BENCHMARK(BM_LoopPingPong16_EventLoop)->UseRealTime();
BENCHMARK(BM_PingPong16_IPv4)->UseRealTime();
BENCHMARK(BM_PingPong16_IPv6)->UseRealTime();
BENCHMARK(BM_Stream64K_IPv4)->UseRealTime();
BENCHMARK(BM_Stream64K_IPv6)->UseRealTime();

BENCHMARK_MAIN();
