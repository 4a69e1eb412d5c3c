// SPDX-License-Identifier: MIT
// The UDP file server: one FileReceiver per sender address. The receive loop only queues completed packets, and a
// worker thread stores them, so the loop is back at the socket at once and the system's buffer does not overflow
// while a packet is decoded and written. With a secret every packet passes the UdpGate first, so a replayed transfer
// stores nothing.
#pragma once

#include "fileServer.hpp"
#include "udpGate.hpp"

#include <lumoUtils/sockets.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace lumoUtils::tool {

class UdpFileServer : public FileServer {
public:
    UdpFileServer(const ServeOptions& options, ReportSink sink, NoteSink notes);
    ~UdpFileServer() override;

    bool start(std::string& error) override;
    std::uint16_t port() const override { return port_; }
    std::string listeningOn() const override { return listeningOn_; }
    void poll() override;
    void stop() override;

private:
    using Sender = sockets::Endpoint;
    struct Queued {
        Sender sender;
        std::vector<std::uint8_t> payload;
    };
    struct Slot {
        Slot(const std::string& folder, bool replace, const ReceiveRules& rules) : receiver(folder, replace, rules) {}
        FileReceiver receiver;
        std::chrono::steady_clock::time_point lastPacket;
        UdpTransfer transfer; // with a secret
    };
    using Slots = std::map<Sender, std::unique_ptr<Slot>>;

    bool startLoop();
    void enqueue(std::vector<std::uint8_t> payload, const sockets::Endpoint& sender, LumoError result);
    void work();
    void store(Queued& packet);
    /// The plain packet of a sealed one, in its transfer's sequence; false when it is to be dropped. Runs under
    /// slotsMutex_.
    bool unseal(const Sender& sender, std::string& payload, std::vector<FileReport>& reports);
    /// A slot for a new sender; the least recently active one makes room when the table is full. Runs under
    /// slotsMutex_.
    Slots::iterator newSlot(const Sender& sender);

    sockets::UdpSocket socket_;
    std::uint16_t port_ = 0;
    std::string listeningOn_;
    bool started_ = false;
    std::atomic<bool> loopEnded_{false};

    std::mutex queueMutex_; // guards the queue, its byte count and stopping_
    std::condition_variable queueReady_;
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    bool stopping_ = false;
    std::thread worker_;

    std::mutex slotsMutex_; // guards everything below
    Slots slots_;
    std::unique_ptr<UdpGate> gate_; // with a secret
};

} // namespace lumoUtils::tool
