// SPDX-License-Identifier: MIT
// What a receive loop delivered, shared with the loop's thread by shared_ptr so a late call never touches a
// finished test.
#pragma once

#include <lumoUtils/sockets.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Collects what receive callbacks deliver on their own thread so that a test can wait for it and
// inspect it. The TCP and UDP recorders wrap a log in a callback that appends each call, failures
// included, under the log's mutex and wakes the waiters. Readers get copies, so later deliveries
// cannot change what a test is checking.
struct Delivery {
    std::string payload;
    std::string senderIP;
    std::uint16_t senderPort = 0;
    lumoUtils::LumoError result = lumoUtils::UNKNOWN;
};

struct PacketLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> calls;
    // Holds each calling thread once, so its size tells how many different threads made the calls.
    std::set<std::thread::id> threads;

    void record(const std::vector<std::uint8_t>& payload, std::string senderIP, std::uint16_t senderPort,
                lumoUtils::LumoError result) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({std::string(payload.begin(), payload.end()), std::move(senderIP), senderPort, result});
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    }
    // A time-out is not reported: the result may hold fewer than count entries, so check its size
    // before indexing. It may also hold more.
    std::vector<Delivery> waitFor(std::size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls.size() >= count; });
        return calls;
    }
    std::vector<Delivery> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    // This callback gets no sender address, so its entries carry an empty IP and port 0.
    static lumoUtils::sockets::TcpSocket::PacketCallback tcpRecorder(const std::shared_ptr<PacketLog>& log) {
        return [log](std::vector<std::uint8_t> payload, lumoUtils::sockets::TcpSocket*, lumoUtils::LumoError result) {
            log->record(payload, std::string(), 0, result);
        };
    }
    static lumoUtils::sockets::UdpSocket::PacketCallback udpRecorder(const std::shared_ptr<PacketLog>& log) {
        return [log](std::vector<std::uint8_t> payload, std::string senderIP, std::uint16_t senderPort,
                     lumoUtils::LumoError result) { log->record(payload, std::move(senderIP), senderPort, result); };
    }
};

// A one-way signal between a callback and the test, with bounded waits.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Nothing sets this back to false, so a release that comes before the wait is not lost.
    bool open = false;

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Returns false only if the gate is still closed when the time runs out.
    bool waitOpen(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open; });
    }
};
