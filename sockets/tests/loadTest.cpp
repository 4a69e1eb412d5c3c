// SPDX-License-Identifier: MIT
// Load on loopback: many TCP clients echoed by one listening object, a churn of short connections that must leave
// nothing behind, and UDP senders whose packets must arrive whole and unmixed. Every wait is bounded.
#include "lumoTestSupport.hpp"
#include "peer.hpp"
#include "processCounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;
using Clock = std::chrono::steady_clock;

// Sanitizer, coverage and emulated builds run a tenth of the traffic: the same paths, in a time the suite can afford.
#if defined(LUMO_STRESS_REDUCED)
constexpr int scale = 10;
#else
constexpr int scale = 1;
#endif

std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void writeU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
std::uint32_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        sum = (sum ^ data[i]) * 16777619u;
    return sum;
}

// A test packet: sequence number, sender number and checksum of the body, then the body. Packets shorter than
// the 12-byte header are a pattern derived from the sequence number instead.
std::vector<std::uint8_t> makePacket(std::uint32_t sender, std::uint32_t sequence, std::size_t size) {
    std::vector<std::uint8_t> packet(size);
    if (size < 12) {
        for (std::size_t i = 0; i < size; ++i)
            packet[i] = static_cast<std::uint8_t>(sequence + i);
        return packet;
    }
    std::mt19937 bytes(sender * 1000003u + sequence);
    for (std::size_t i = 12; i < size; ++i)
        packet[i] = static_cast<std::uint8_t>(bytes());
    writeU32(packet.data(), sequence);
    writeU32(packet.data() + 4, sender);
    writeU32(packet.data() + 8, checksum(packet.data() + 12, size - 12));
    return packet;
}

// Why a received packet is not the expected one, or empty when it is.
std::string packetProblem(const std::vector<std::uint8_t>& packet, std::uint32_t sender, std::uint32_t sequence,
                          std::size_t size) {
    if (packet.size() != size) return "size " + std::to_string(packet.size()) + " instead of " + std::to_string(size);
    if (size < 12) return packet == makePacket(sender, sequence, size) ? "" : "short packet garbled";
    if (readU32(packet.data()) != sequence) return "sequence " + std::to_string(readU32(packet.data()));
    if (readU32(packet.data() + 4) != sender) return "sender " + std::to_string(readU32(packet.data() + 4));
    if (readU32(packet.data() + 8) != checksum(packet.data() + 12, size - 12)) return "checksum mismatch";
    return "";
}

// One listening object that echoes every packet from its packet callback with writePacketAsync. A connection that
// ends is destroyed by a reaper thread, since an object must not be destroyed inside its own callback. The state
// is shared with the callbacks, which may run a moment after the server's owner let go.
class EchoServer {
public:
    EchoServer() : state_(std::make_shared<State>()) {
        state_->reaper = std::thread([state = state_] { state->reap(); });
        port_ = peer::listenOnFreePort(listener_, 128, true, [state = state_](TcpSocket* connection, LumoError) {
            if (connection != nullptr) state->adopt(connection);
        });
    }
    ~EchoServer() {
        listener_.close();
        state_->stop();
    }
    std::uint16_t port() const { return port_; }
    std::size_t accepted() const { return state_->accepted; }
    std::size_t open() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->connections.size();
    }

private:
    struct State : std::enable_shared_from_this<State> {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<TcpSocket*, std::unique_ptr<TcpSocket>> connections;
        std::vector<TcpSocket*> ended;
        std::atomic<std::size_t> accepted{0};
        bool stopping = false;
        std::thread reaper;

        void adopt(TcpSocket* connection) {
            std::lock_guard<std::mutex> lock(mutex);
            connections.emplace(connection, connection);
            ++accepted;
            // Under the lock, so the connection cannot be reaped before this call has returned.
            connection->receiveCallback(
                [state = shared_from_this()](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
                    if (result == SUCCESS) {
                        (void)self->writePacketAsync(payload);
                        return;
                    }
                    std::lock_guard<std::mutex> endLock(state->mutex);
                    state->ended.push_back(self);
                    state->changed.notify_all();
                });
        }
        void reap() {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopping || !connections.empty()) {
                if (stopping) { // close what is still open; its loop then reports and ends
                    for (auto& connection : connections)
                        connection.second->close();
                }
                changed.wait_for(lock, std::chrono::milliseconds(20));
                std::vector<std::unique_ptr<TcpSocket>> doomed;
                for (TcpSocket* connection : ended) {
                    auto found = connections.find(connection);
                    if (found == connections.end()) continue;
                    doomed.push_back(std::move(found->second));
                    connections.erase(found);
                }
                ended.clear();
                lock.unlock();
                doomed.clear(); // joins each receive loop, outside the lock its last callback takes
                lock.lock();
            }
        }
        void stop() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
                changed.notify_all();
            }
            reaper.join();
        }
    };

    std::shared_ptr<State> state_;
    TcpSocket listener_;
    std::uint16_t port_ = 0;
};

struct EchoTally {
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex mutex;
    std::vector<std::string> problems;

    void problem(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (problems.size() < 10) problems.push_back(text);
    }
};

// One client: sends `count` packets of random sizes up to maxSize while a thread of its own reads the echoes and
// checks each; at most `window` packets are in flight, so the echo path cannot pile up memory.
void echoClient(std::uint16_t port, std::uint32_t id, int count, std::size_t maxSize, Clock::time_point deadline,
                EchoTally& tally) {
    TcpSocket client;
    if (client.connect(peer::loopback(), port, 5000) != SUCCESS) {
        tally.problem("client " + std::to_string(id) + " could not connect");
        return;
    }
    std::mt19937 sizes(id);
    std::vector<std::size_t> sizeOf(static_cast<std::size_t>(count));
    for (auto& size : sizeOf)
        size = std::uniform_int_distribution<std::size_t>(0, maxSize)(sizes);

    constexpr int window = 8;
    std::mutex mutex;
    std::condition_variable progress;
    int received = 0;
    bool failed = false;
    std::thread reader([&] {
        for (int i = 0; i < count; ++i) {
            std::vector<std::uint8_t> echo;
            const LumoError result = client.receivePacket(echo);
            std::string problem = result != SUCCESS ? std::string("receive failed: ") + lumoErrorName(result)
                                                    : packetProblem(echo, id, static_cast<std::uint32_t>(i), sizeOf[i]);
            std::lock_guard<std::mutex> lock(mutex);
            if (!problem.empty()) {
                tally.problem("client " + std::to_string(id) + " echo " + std::to_string(i) + ": " + problem);
                failed = true;
                progress.notify_all();
                return;
            }
            ++received;
            ++tally.packets;
            tally.bytes += echo.size();
            progress.notify_all();
        }
    });
    for (int i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!progress.wait_until(lock, deadline, [&] { return failed || i - received < window; })) break;
            if (failed) break;
        }
        if (client.writePacket(makePacket(id, static_cast<std::uint32_t>(i), sizeOf[i])) != SUCCESS) {
            tally.problem("client " + std::to_string(id) + " could not send");
            break;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!progress.wait_until(lock, deadline, [&] { return failed || received == count; }))
            tally.problem("client " + std::to_string(id) + " timed out after " + std::to_string(received) + " echoes");
    }
    client.close(); // ends a reader that is still waiting
    reader.join();
}

TEST(TcpLoad, SixtyFourClientsGetEveryEchoInOrder) {
    const int clients = 64;
    const int packetsEach = 1000 / scale;
    EchoServer server;
    ASSERT_NE(server.port(), 0);
    EchoTally tally;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(45);
    std::vector<std::thread> threads;
    for (int id = 0; id < clients; ++id)
        threads.emplace_back(echoClient, server.port(), static_cast<std::uint32_t>(id), packetsEach, 64 * 1024,
                             deadline, std::ref(tally));
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "echoed " << tally.packets << " packets, " << tally.bytes << " payload bytes each way, from "
              << clients << " clients in " << seconds << " s\n";
    for (const auto& problem : tally.problems)
        ADD_FAILURE() << problem;
    EXPECT_EQ(tally.packets, static_cast<std::uint64_t>(clients) * packetsEach);
    EXPECT_EQ(server.accepted(), static_cast<std::size_t>(clients));
}

TEST(TcpLoad, ThousandShortConnectionsLeaveNothingBehind) {
    const int connections = 1000 / scale;
    const int concurrent = 16;
    // A sanitizer's runtime starts a helper thread of its own with the first thread; let it do so before counting.
    std::thread([] {}).join();
    const auto before = processCounts::now();
    {
        auto server = std::make_unique<EchoServer>();
        ASSERT_NE(server->port(), 0);
        const auto idle = processCounts::now();
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::seconds(40);
        // A churn of `count` connections, `concurrent` at a time; returns once the server has reaped them all.
        const auto churn = [&](int count) {
            EchoTally tally;
            std::atomic<int> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < concurrent; ++t) {
                threads.emplace_back([&] {
                    for (int id = next++; id < count && Clock::now() < deadline; id = next++)
                        echoClient(server->port(), static_cast<std::uint32_t>(id), 3, 4096, deadline, tally);
                });
            }
            for (auto& thread : threads)
                thread.join();
            for (const auto& problem : tally.problems)
                ADD_FAILURE() << problem;
            EXPECT_EQ(tally.packets, static_cast<std::uint64_t>(count) * 3);
            for (int wait = 0; wait < 500 && server->open() > 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(server->open(), 0u);
        };
        // Two rounds of half the connections each. The first lets the allocator's caches for so many threads and
        // connections fill up to where they stay; the second must then leave the heap where the first did.
        churn(connections / 2);
        const auto serving = processCounts::settleTo(idle);
        churn(connections - connections / 2);
        const auto churned = processCounts::settleTo(idle);
        std::cout << connections << " connections in " << std::chrono::duration<double>(Clock::now() - start).count()
                  << " s; while serving: descriptors " << idle.descriptors << " -> " << serving.descriptors << " -> "
                  << churned.descriptors << ", threads " << idle.threads << " -> " << serving.threads << " -> "
                  << churned.threads << ", heap bytes after each half " << serving.heapBytes << " -> "
                  << churned.heapBytes << "\n";
        EXPECT_EQ(serving.descriptors, idle.descriptors);
        EXPECT_EQ(serving.threads, idle.threads);
        EXPECT_EQ(churned.descriptors, serving.descriptors);
        EXPECT_EQ(churned.threads, serving.threads);
        // Heap bytes in use (0 where a sanitizer's allocator hides them): a leaked receive buffer per connection
        // would add tens of megabytes over 500 connections. The C library's caches for the many short-lived threads
        // keep growing for a few thousand connections before they level off, by 20-85 KB from one half to the next
        // here, so the bound is 512 bytes per connection, and never below 256 KiB: a reduced run of 50 connections
        // sees the same tens of kilobytes of cache growth, while a leaked 64 KiB staging area each still exceeds it.
        const std::size_t allowance =
            std::max<std::size_t>(512 * static_cast<std::size_t>(connections - connections / 2), 256 * 1024);
        EXPECT_LT(churned.heapBytes, serving.heapBytes + allowance);
    }
    const auto after = processCounts::settleTo(before);
    std::cout << "before the server and after it: descriptors " << before.descriptors << " -> " << after.descriptors
              << ", threads " << before.threads << " -> " << after.threads << "\n";
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
}

// Four UDP senders with 1 KiB to 100 KiB packets to one receiver with a receive callback. The senders keep the bytes in
// flight below what a small receive buffer holds, so loopback need not drop anything.
TEST(UdpLoad, FourSendersLoseNothingAndNeverMix) {
    const int senders = 4;
    const int packetsEach = 1000 / scale;
    const std::size_t inFlightLimit = 192 * 1024;

    struct Tally {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint16_t, int> senderOfPort;
        std::vector<std::vector<std::size_t>> sizes;
        std::size_t inFlight = 0;
        std::uint64_t packets = 0;
        std::uint64_t bytes = 0;
        std::vector<std::string> problems;
        bool ended = false;
    };
    auto tally = std::make_shared<Tally>();
    tally->sizes.resize(senders);
    std::mt19937 random(7);
    for (auto& sizes : tally->sizes) {
        for (int i = 0; i < packetsEach; ++i)
            sizes.push_back(std::uniform_int_distribution<std::size_t>(1024, 100 * 1024)(random));
    }

    UdpSocket receiver;
    ASSERT_EQ(receiver.bind(0), SUCCESS);
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    for (int s = 0; s < senders; ++s) {
        sockets.push_back(std::make_unique<UdpSocket>());
        ASSERT_EQ(sockets.back()->bind(0), SUCCESS);
        tally->senderOfPort[sockets.back()->getLocalPort()] = s;
    }
    ASSERT_EQ(receiver.receiveCallback([tally](std::vector<std::uint8_t> payload, std::string, std::uint16_t port,
                                               LumoError result) {
        std::lock_guard<std::mutex> lock(tally->mutex);
        if (result != SUCCESS) {
            tally->ended = true;
            tally->changed.notify_all();
            return;
        }
        const auto found = tally->senderOfPort.find(port);
        if (found == tally->senderOfPort.end()) {
            tally->problems.push_back("a packet from an unknown port");
            return;
        }
        const int s = found->second;
        // A lost datagram shows up as a gap in the sequence; whatever arrives must still be its sender's own.
        const std::uint32_t sequence = payload.size() >= 12 ? readU32(payload.data()) : 0xFFFFFFFF;
        if (sequence < tally->sizes[s].size()) {
            const std::string problem =
                packetProblem(payload, static_cast<std::uint32_t>(s), sequence, tally->sizes[s][sequence]);
            if (!problem.empty()) tally->problems.push_back("sender " + std::to_string(s) + ": " + problem);
        } else {
            tally->problems.push_back("sender " + std::to_string(s) + ": a packet no sender made");
        }
        tally->inFlight -= std::min(tally->inFlight, payload.size());
        ++tally->packets;
        tally->bytes += payload.size();
        tally->changed.notify_all();
    }),
              SUCCESS);

    const auto start = Clock::now();
    std::atomic<std::uint64_t> stalls{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < packetsEach; ++i) {
                const std::size_t size = tally->sizes[s][i];
                {
                    std::unique_lock<std::mutex> lock(tally->mutex);
                    // A packet that never arrives would hold its bytes in flight for good; waiting is bounded.
                    if (!tally->changed.wait_for(lock, std::chrono::milliseconds(200),
                                                 [&] { return tally->inFlight + size <= inFlightLimit; }))
                        ++stalls;
                    tally->inFlight += size;
                }
                (void)sockets[s]->writePacket(
                    peer::loopback(), receiver.getLocalPort(),
                    makePacket(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(i), size));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    {
        std::unique_lock<std::mutex> lock(tally->mutex);
        tally->changed.wait_for(lock, std::chrono::seconds(3),
                                [&] { return tally->packets == static_cast<std::uint64_t>(senders) * packetsEach; });
    }
    receiver.close();
    std::lock_guard<std::mutex> lock(tally->mutex);
    const std::uint64_t sent = static_cast<std::uint64_t>(senders) * packetsEach;
    std::cout << "UDP: " << tally->packets << " of " << sent << " packets (" << tally->bytes << " payload bytes) in "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s, lost " << sent - tally->packets
              << ", sender stalls " << stalls << "\n";
    for (const auto& problem : tally->problems)
        ADD_FAILURE() << problem;
    EXPECT_EQ(tally->packets, sent) << "packets lost on loopback";
}

} // namespace
