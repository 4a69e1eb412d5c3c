// SPDX-License-Identifier: MIT
#include "udpFileServer.hpp"

#include <cstdio>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Packets waiting for the worker may hold this much; beyond it packets are dropped (their files then fail).
constexpr std::size_t queueLimit = 64u << 20;
// Senders with a file in progress at once; more are turned away, so strangers cannot pin unbounded state.
constexpr std::size_t senderLimit = 64;

// Receives files over UDP, where the sender's address and port stand in for a connection. The
// socket's receive thread only queues packets, one worker thread feeds them to a FileReceiver per
// sender, and poll() drops senders that went quiet. queueMutex_ guards the queue, its byte count
// and the stop flag, slotsMutex_ guards the senders; the two are not held together, and reports
// are recorded after the slots are unlocked. This text lets store() recognize a new file's header
// when it has no room for another sender.
const std::string headerStart = "LUMO-FILE 1\n";

} // namespace

UdpFileServer::UdpFileServer(const ServeOptions& options, ReportSink sink) : FileServer(options, std::move(sink)) {}

UdpFileServer::~UdpFileServer() {
    stop();
}

bool UdpFileServer::start(std::string& error) {
    const LumoError result = socket_.bind(options_.port);
    if (result != SUCCESS) {
        error = "cannot bind UDP port " + std::to_string(options_.port) +
                (result == ADDRESS_IN_USE ? std::string(" (in use)") : " (error " + std::to_string(result) + ")");
        return false;
    }
    // Asked from the socket, since a configured port 0 does not say which port is in use.
    port_ = socket_.getLocalPort();
    worker_ = std::thread([this] { work(); });
    // Set before the loop is started, because stop() returns at once without it and would leave
    // the worker running if startLoop() fails.
    started_ = true;
    touch();
    if (!startLoop()) {
        error = "cannot start receiving";
        stop();
        return false;
    }
    return true;
}

bool UdpFileServer::startLoop() {
    // Cleared before the call: the new loop may end at once on its own thread, and clearing
    // afterwards would wipe that out, so poll() would not start it again.
    loopEnded_ = false;
    return socket_.receiveCallback([this](std::vector<std::uint8_t> payload, std::string ip, std::uint16_t port,
                                          LumoError result) { enqueue(std::move(payload), ip, port, result); }) ==
           SUCCESS;
}

// Runs on the socket's receive thread.
void UdpFileServer::enqueue(std::vector<std::uint8_t> payload, const std::string& ip, std::uint16_t port,
                            LumoError result) {
    if (result != SUCCESS) {
        // Anyone can end the loop (an empty datagram does); poll() starts it again unless the server stops.
        loopEnded_ = true;
        return;
    }
    touch();
    const std::lock_guard<std::mutex> lock(queueMutex_);
    // The limit counts payload bytes: with 64 MiB less 1000 bytes waiting, a packet of 1000 still
    // fits and one of 1001 is dropped.
    if (queuedBytes_ + payload.size() > queueLimit) return;
    queuedBytes_ += payload.size();
    // Moved, not copied: this thread must be back at the socket before the system's buffer fills.
    queue_.push_back(Queued{{ip, port}, std::move(payload)});
    queueReady_.notify_one();
}

// Being the only consumer, this thread keeps the packets in order of arrival. It stores them with
// the queue unlocked, so slow file work does not hold up the receive thread.
void UdpFileServer::work() {
    for (;;) {
        Queued packet;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait ends for a packet or for stopping, so an empty queue here means stopping.
            if (queue_.empty()) return;
            packet = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= packet.payload.size();
        }
        store(packet);
    }
}

void UdpFileServer::store(const Queued& packet) {
    const std::string payload(packet.payload.begin(), packet.payload.end());
    std::optional<FileReport> report;
    {
        const std::lock_guard<std::mutex> lock(slotsMutex_);
        auto slot = slots_.find(packet.sender);
        if (slot == slots_.end()) {
            if (slots_.size() >= senderLimit) {
                // Only a header is reported when the table is full. The data packets after it are
                // dropped silently, so one refused file does not produce a report per packet.
                if (payload.compare(0, headerStart.size(), headerStart) == 0)
                    report = FileReport{"?", 0, false, "too many senders at once"};
            } else {
                slot = slots_.emplace(packet.sender, std::make_unique<Slot>(options_.folder, options_.replace)).first;
            }
        }
        if (slot != slots_.end()) {
            slot->second->lastPacket = Clock::now();
            report = slot->second->receiver.takePacket(payload);
            // A slot lives only while its file is in progress. A finished or refused file frees it
            // for another sender, and a sender's next header gets a new one.
            if (!slot->second->receiver.inFile()) slots_.erase(slot);
        }
    }
    if (report) record(*report);
}

void UdpFileServer::poll() {
    // Also keeps a late poll() from starting the receive loop again after stop().
    if (!started_) return;
    if (loopEnded_) startLoop();
    const auto now = Clock::now();
    std::vector<FileReport> expired;
    {
        const std::lock_guard<std::mutex> lock(slotsMutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            // Silence alone decides, as store() keeps no slot without a file in progress. Erasing
            // returns the next slot, so the iterator moves on only in the other case.
            if (now - it->second->lastPacket < options_.fileTimeout) {
                ++it;
                continue;
            }
            char reason[64];
            std::snprintf(reason, sizeof reason, "no packet for %g s",
                          std::chrono::duration<double>(options_.fileTimeout).count());
            if (auto report = it->second->receiver.expire(reason)) expired.push_back(*report);
            it = slots_.erase(it);
        }
    }
    for (const FileReport& report : expired)
        record(report);
}

// The order matters: the socket closes first so that no new loop feeds the queue, then the worker
// is woken and joined, and only then are the remaining slots ended, when it can no longer add any.
// A second call returns at once.
void UdpFileServer::stop() {
    if (!started_) return;
    started_ = false;
    socket_.close();
    {
        const std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        // What is queued stays unstored: the server is stopping.
        queue_.clear();
        queuedBytes_ = 0;
    }
    // Called with queueMutex_ released; joining while holding it would deadlock, as the worker
    // needs it to see the flag.
    queueReady_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::vector<FileReport> unfinished;
    {
        const std::lock_guard<std::mutex> lock(slotsMutex_);
        for (auto& [sender, slot] : slots_)
            if (auto report = slot->receiver.endOfStream("server stopped in the middle of the file"))
                unfinished.push_back(*report);
        slots_.clear();
    }
    for (const FileReport& report : unfinished)
        record(report);
}

} // namespace lumoUtils::tool
