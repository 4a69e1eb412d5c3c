// SPDX-License-Identifier: MIT
// The UDP file server: one FileReceiver per sender address. The receive loop only queues completed packets, and a
// worker thread stores them, so the loop is back at the socket at once and the system's buffer does not overflow
// while a packet is decoded and written.
#pragma once

#include "fileServer.hpp"

#include <lumoUtils/sockets.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace lumoUtils::tool {

class UdpFileServer : public FileServer {
public:
    UdpFileServer(const ServeOptions& options, ReportSink sink);
    ~UdpFileServer() override;

    bool start(std::string& error) override;
    std::uint16_t port() const override { return port_; }
    void poll() override;
    void stop() override;

private:
    using Sender = std::pair<std::string, std::uint16_t>;
    struct Queued {
        Sender sender;
        std::vector<std::uint8_t> payload;
    };
    struct Slot {
        Slot(const std::string& folder, bool replace) : receiver(folder, replace) {}
        FileReceiver receiver;
        std::chrono::steady_clock::time_point lastPacket;
    };

    bool startLoop();
    void enqueue(std::vector<std::uint8_t> payload, const std::string& ip, std::uint16_t port, LumoError result);
    void work();
    void store(const Queued& packet);

    sockets::UdpSocket socket_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    std::atomic<bool> loopEnded_{false};

    std::mutex queueMutex_; // guards the queue, its byte count and stopping_
    std::condition_variable queueReady_;
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    bool stopping_ = false;
    std::thread worker_;

    std::mutex slotsMutex_; // guards slots_
    std::map<Sender, std::unique_ptr<Slot>> slots_;
};

} // namespace lumoUtils::tool
