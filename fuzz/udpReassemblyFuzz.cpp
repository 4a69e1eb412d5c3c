// SPDX-License-Identifier: MIT
// Fuzz target: UDP packet reassembly. Up to four raw loopback senders send crafted datagrams to one library socket:
// framed packets cut at sizes of their own, interleaved with the other senders, some datagrams lost or sent twice,
// and raw datagrams of any bytes. The library must never crash, never assemble a packet from two senders' bytes
// (every payload it returns is a run of bytes its sender sent, in order), and must deliver every packet of a
// sender that sent only whole, uncut-loss-free packets exactly and in order. A last empty datagram from a fifth
// sender ends the reading.
#include "fuzzInput.hpp"
#include "peer.hpp"

#include <lumoUtils/sockets.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using lumoUtils::LumoError;
using lumoUtils::NOT_CONNECTED;
using lumoUtils::SUCCESS;
using lumoUtils::UNKNOWN;

constexpr std::size_t senderCount = 4;
constexpr std::size_t maxDatagrams = 96;
constexpr std::size_t maxBytes = 160 * 1024; // far below the receive buffer, so loopback loses nothing
constexpr std::size_t datagramSize = 32768;

struct Sender {
    peer::Handle handle = peer::none;
    std::uint16_t port = 0;
    std::deque<std::string> waiting; // datagrams of packets not sent yet
    std::string sent;                // every byte sent, in order
    std::vector<std::string> packets;
    bool clean = true; // only whole packets, nothing lost, doubled or raw
};

std::string frame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string bytes = "|";
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(n >> shift);
    return bytes + payload + "|";
}

// Payload bytes of sender s are 0x40 + 16 s + 0..15: never the marker, never another sender's.
std::string payloadOf(std::size_t sender, std::size_t length, std::size_t packetNumber) {
    std::string payload(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        payload[i] = static_cast<char>(0x40 + 16 * sender + (i + packetNumber) % 16);
    return payload;
}

class Run {
public:
    Run(std::vector<Sender>& senders, std::uint16_t target) : senders_(senders), target_(target) {}

    void send(Sender& sender, const std::string& datagram) {
        if (datagrams_ >= maxDatagrams || bytes_ + datagram.size() > maxBytes) {
            sender.clean = false; // what is not sent is lost
            return;
        }
        fuzz::require(peer::udpSend(sender.handle, target_, datagram), "the peer sends");
        ++datagrams_;
        bytes_ += datagram.size();
        sender.sent += datagram;
    }

    void queuePacket(Sender& sender, std::size_t index, fuzz::Input& input) {
        const std::size_t length = input.u16() % 70000;
        std::size_t cutSize = input.flag() ? datagramSize : input.u16() % datagramSize + 1;
        const std::string payload = payloadOf(index, length, sender.packets.size());
        const std::string bytes = frame(payload);
        for (std::size_t at = 0; at < bytes.size(); at += cutSize)
            sender.waiting.push_back(bytes.substr(at, cutSize));
        sender.packets.push_back(payload);
    }

    void sendNext(Sender& sender, fuzz::Input& input) {
        if (sender.waiting.empty()) return;
        const std::string datagram = sender.waiting.front();
        sender.waiting.pop_front();
        switch (input.choose(8)) {
        case 0: // lost
            sender.clean = false;
            return;
        case 1: // doubled
            send(sender, datagram);
            sender.clean = false;
            break;
        default: break;
        }
        send(sender, datagram);
    }

    void flushAll() {
        bool any = true;
        while (any) {
            any = false;
            for (auto& sender : senders_) {
                if (sender.waiting.empty()) continue;
                send(sender, sender.waiting.front());
                sender.waiting.pop_front();
                any = true;
            }
        }
    }

    std::size_t datagrams() const { return datagrams_; }

private:
    std::vector<Sender>& senders_;
    std::uint16_t target_;
    std::size_t datagrams_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<Sender> senders = [] {
        std::vector<Sender> made(senderCount + 1);
        for (auto& sender : made) {
            sender.handle = peer::udpBind(sender.port);
            fuzz::require(sender.handle != peer::none, "a peer binds on loopback");
        }
        return made;
    }();
    for (auto& sender : senders) {
        sender.waiting.clear();
        sender.sent.clear();
        sender.packets.clear();
        sender.clean = true;
    }
    Sender& closer = senders[senderCount];

    lumoUtils::sockets::UdpSocket socket;
    fuzz::require(socket.bind(0) == SUCCESS, "the library binds");
    Run run(senders, socket.getLocalPort());

    fuzz::Input input(data, size);
    const std::size_t used = input.choose(senderCount) + 1;
    while (!input.empty()) {
        const std::size_t index = input.choose(used);
        Sender& sender = senders[index];
        switch (input.choose(4)) {
        case 0:
            sender.clean = false;
            run.send(sender, input.bytes(input.u16() % 2049));
            break;
        case 1: run.queuePacket(sender, index, input); break;
        case 2: run.sendNext(sender, input); break;
        case 3:
            while (!sender.waiting.empty())
                run.sendNext(sender, input);
            break;
        }
    }
    run.flushAll();
    fuzz::require(peer::udpSend(closer.handle, socket.getLocalPort(), ""), "the closing peer sends");

    std::vector<std::vector<std::string>> received(senderCount);
    for (std::size_t call = 0; call <= run.datagrams() + 1; ++call) {
        std::string payload;
        std::string senderIP;
        std::uint16_t senderPort = 0;
        const LumoError result = socket.receivePacket(payload, senderIP, senderPort);
        fuzz::require(result == SUCCESS || result == UNKNOWN || result == NOT_CONNECTED,
                      "a datagram gives a packet, UNKNOWN or, when empty, NOT_CONNECTED");
        if (result == NOT_CONNECTED && senderPort == closer.port) break;
        if (result != SUCCESS) continue;
        std::size_t from = senderCount;
        for (std::size_t i = 0; i < senderCount; ++i) {
            if (senders[i].port == senderPort) from = i;
        }
        fuzz::require(from < senderCount && senderIP == "127.0.0.1", "a packet names a sender that sent it");
        fuzz::require(senders[from].sent.find(payload) != std::string::npos,
                      "a payload is a run of its own sender's bytes");
        received[from].push_back(payload);
    }
    for (std::size_t i = 0; i < senderCount; ++i) {
        if (senders[i].clean) {
            fuzz::require(received[i] == senders[i].packets, "a clean sender's packets arrive whole and in order");
        }
    }
    return 0;
}
