// SPDX-License-Identifier: MIT
#include "udpFileServer.hpp"

#include "toolText.hpp"

#include <cstdio>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Packets waiting for the worker may hold this much; beyond it packets are dropped (their files then fail).
constexpr std::size_t queueLimit = 64u << 20;
// Receives files over UDP, where the sender's address and port stand in for a connection. The
// socket's receive thread only queues packets, one worker thread feeds them to a FileReceiver per
// sender, and poll() drops senders that went quiet. queueMutex_ guards the queue, its byte count
// and the stop flag, slotsMutex_ guards the senders; the two are not held together, and reports
// are recorded after the slots are unlocked. This text lets store() recognize a new file's header
// when it has no room for another sender.
const std::string headerStart = "LUMO-FILE 1\n";

std::string senderText(const sockets::Endpoint& sender) {
    return sender.toString();
}

} // namespace

UdpFileServer::UdpFileServer(const ServeOptions& options, ReportSink sink, NoteSink notes)
    : FileServer(options, std::move(sink), std::move(notes)) {
    if (options_.secret) gate_ = std::make_unique<UdpGate>(*options_.secret);
}

UdpFileServer::~UdpFileServer() {
    stop();
}

bool UdpFileServer::start(std::string& error) {
    sockets::Endpoint local;
    if (!bindEndpoint(local, error)) return false;
    socket_.setMaxPacketSize(plainPacketLimit() + (options_.secret ? udpSealOverhead : 0));
    const LumoError result = socket_.bind(local);
    if (result != SUCCESS) {
        error = bindFailure("bind UDP", local, result);
        return false;
    }
    port_ = socket_.getLocalPort();
    const sockets::Endpoint bound = socket_.getLocalEndpoint();
    listeningOn_ = bound.valid() ? bound.toString() : local.toString();
    worker_ = std::thread([this] { work(); });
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
    loopEnded_ = false;
    return socket_.receiveCallbackFrom([this](std::vector<std::uint8_t> payload, sockets::Endpoint sender,
                                              LumoError result) { enqueue(std::move(payload), sender, result); }) ==
           SUCCESS;
}

// Runs on the socket's receive thread.
void UdpFileServer::enqueue(std::vector<std::uint8_t> payload, const sockets::Endpoint& sender, LumoError result) {
    if (result != SUCCESS) {
        // Anyone can end the loop (an empty datagram does); poll() starts it again unless the server stops.
        loopEnded_ = true;
        return;
    }
    touch();
    const std::lock_guard<std::mutex> lock(queueMutex_);
    if (queuedBytes_ + payload.size() > queueLimit) return;
    queuedBytes_ += payload.size();
    // Moved, not copied: this thread must be back at the socket before the system's buffer fills.
    queue_.push_back(Queued{sender, std::move(payload)});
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

void UdpFileServer::store(Queued& packet) {
    std::string payload(packet.payload.begin(), packet.payload.end());
    packet.payload.clear();
    std::vector<FileReport> reports;
    {
        const std::lock_guard<std::mutex> lock(slotsMutex_);
        if (gate_ && !unseal(packet.sender, payload, reports)) {
            for (const FileReport& report : reports)
                record(report);
            return;
        }
        auto slot = slots_.find(packet.sender);
        if (slot == slots_.end() || !slot->second->receiver.inFile()) {
            // Only a header begins a file: anything else from a sender with no file going is dropped, so strangers'
            // stray packets neither take a slot nor write a line each.
            if (payload.compare(0, headerStart.size(), headerStart) != 0) {
                note("stray", "ignored a packet from " + senderText(packet.sender) + " that starts no file");
                if (slot != slots_.end() && !gate_) slots_.erase(slot);
                return;
            }
            if (slot == slots_.end()) slot = newSlot(packet.sender);
        }
        slot->second->lastPacket = Clock::now();
        if (auto report = slot->second->receiver.takePacket(payload)) reports.push_back(*report);
        // A sealed sender keeps its slot between files: its sequence runs on across them.
        if (!gate_ && !slot->second->receiver.inFile()) slots_.erase(slot);
    }
    for (const FileReport& report : reports)
        record(report);
}

UdpFileServer::Slots::iterator UdpFileServer::newSlot(const Sender& sender) {
    if (slots_.size() >= options_.maxClients) {
        auto oldest = slots_.begin();
        for (auto it = slots_.begin(); it != slots_.end(); ++it)
            if (it->second->lastPacket < oldest->second->lastPacket) oldest = it;
        // Strangers can make this happen once per datagram, so the dropped file gets no line of its own.
        auto report = oldest->second->receiver.endOfStream("dropped for a newer sender");
        note("senders", "forgot the sender " + senderText(oldest->first) +
                            (report ? " and its file " + printable(report->name) : std::string()) + ": " +
                            std::to_string(options_.maxClients) + " senders are active (--max-clients)");
        if (report) recordQuietly(*report);
        slots_.erase(oldest);
    }
    auto slot = std::make_unique<Slot>(options_.folder, options_.replace, receiveRules(false));
    slot->lastPacket = Clock::now();
    return slots_.emplace(sender, std::move(slot)).first;
}

bool UdpFileServer::unseal(const Sender& sender, std::string& payload, std::vector<FileReport>& reports) {
    auto slot = slots_.find(sender);
    UdpTransfer transfer = slot != slots_.end() ? slot->second->transfer : UdpTransfer();
    std::string plain;
    switch (gate_->admit(payload, transfer, plain)) {
    case UdpVerdict::TAKEN: slot->second->transfer = transfer; break;
    case UdpVerdict::STARTED:
        if (slot != slots_.end()) {
            if (auto report = slot->second->receiver.endOfStream("the sender began another transfer"))
                reports.push_back(*report);
            slots_.erase(slot);
        }
        newSlot(sender)->second->transfer = transfer;
        break;
    case UdpVerdict::FORGED: note("authentication", "authentication failed from " + senderText(sender)); return false;
    case UdpVerdict::PLAIN:
        note("plain", "ignored a packet without the secret from " + senderText(sender));
        return false;
    case UdpVerdict::REPLAYED:
        note("replay", "ignored a replayed or out-of-order packet from " + senderText(sender));
        return false;
    case UdpVerdict::OUT_OF_SEQUENCE:
        // Lost, repeated or reordered: the transfer cannot go on, and its later packets are dropped as replays.
        note("sequence", "a packet from " + senderText(sender) + " came out of sequence; its transfer is dropped");
        if (auto report = slot->second->receiver.endOfStream("a packet was lost or came out of order"))
            reports.push_back(*report);
        slots_.erase(slot);
        return false;
    }
    payload.swap(plain);
    return true;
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
