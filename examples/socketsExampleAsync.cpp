// SPDX-License-Identifier: MIT
// A packet exchange with lumo_sockets' background machinery: a listening TcpSocket starts a receive callback on
// every accepted connection and answers each packet with writePacketAsync; a client queues its packets and reads
// the answers; then a UDP ping answered from a receive callback.
#include <lumoUtils/sockets.hpp>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

namespace {

// What the server side saw, written from the library's threads and printed by main afterwards (so the output does
// not depend on thread timing).
struct ServerLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<TcpSocket>> connections;
    bool ended = false;

    void add(const std::string& line, bool last = false) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        ended = ended || last;
        changed.notify_all();
    }
};

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

int main() {
    auto log = std::make_shared<ServerLog>();
    TcpSocket server;
    const auto onConnection = [log](TcpSocket* connection, LumoError result) {
        if (result != SUCCESS) return; // the listener was closed
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->connections.emplace_back(connection); // the application owns accepted sockets
        }
        connection->receiveCallback([log](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError status) {
            if (status != SUCCESS) {
                log->add(std::string("server: connection ended (") +
                             (status == lumoUtils::NOT_CONNECTED ? "client closed" : "error") + ")",
                         true);
                return;
            }
            log->add("server: got '" + text(payload) + "'");
            self->writePacketAsync("ack " + text(payload));
        });
    };
    std::uint16_t port = 0;
    for (std::uint16_t candidate = 49252; candidate < 49352 && port == 0; ++candidate) {
        const LumoError result = server.listen(candidate, 8, true, onConnection);
        if (result == SUCCESS)
            port = candidate;
        else if (result != lumoUtils::ADDRESS_IN_USE)
            break;
    }
    if (port == 0) {
        std::cout << "no free port to listen on\n";
        return 1;
    }

    TcpSocket client;
    if (client.connectToHostname("localhost", port, 2000) != SUCCESS) {
        std::cout << "connect failed\n";
        return 1;
    }
    // Queued: these return at once; the client's worker frames and sends them in order.
    for (const char* request : {"temperature?", "humidity?", "bye"})
        client.writePacketAsync(std::string(request));
    for (int i = 0; i < 3; ++i) {
        std::string answer;
        if (client.receivePacket(answer) != SUCCESS) {
            std::cout << "no answer\n";
            return 1;
        }
        std::cout << "client: got '" << answer << "'\n";
    }
    client.close();
    {
        std::unique_lock<std::mutex> lock(log->mutex);
        log->changed.wait_for(lock, std::chrono::seconds(5), [&] { return log->ended; });
        for (const std::string& line : log->lines)
            std::cout << line << "\n";
    }
    server.close();

    // UDP: the responder answers every ping from its receive callback, to whoever sent it.
    UdpSocket responder;
    UdpSocket pinger;
    if (responder.bind(0) != SUCCESS || pinger.bind(0) != SUCCESS) {
        std::cout << "bind failed\n";
        return 1;
    }
    responder.receiveCallback([&responder](std::vector<std::uint8_t> payload, std::string senderIP,
                                           std::uint16_t senderPort, LumoError status) {
        if (status == SUCCESS && text(payload) == "ping")
            responder.writePacketAsync(lumoUtils::sockets::convertIP(senderIP), senderPort, std::string("pong"));
    });
    pinger.writePacket(lumoUtils::sockets::convertIP(std::string("127.0.0.1")), responder.getLocalPort(),
                       std::string("ping"));
    std::string reply;
    std::string fromIP;
    std::uint16_t fromPort = 0;
    // A datagram can be lost: give up after a few seconds by closing the pinger, which ends its receive.
    std::mutex watchMutex;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchMutex);
        if (!answered.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) pinger.close();
    });
    const LumoError result = pinger.receivePacket(reply, fromIP, fromPort);
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        done = true;
        answered.notify_all();
    }
    watchdog.join();
    if (result == SUCCESS)
        std::cout << "udp: '" << reply << "' from " << fromIP
                  << (fromPort == responder.getLocalPort() ? " (the responder's port)" : "") << "\n";
    else
        std::cout << "udp: no answer\n";
    responder.close();

    // Destroyed outside the lock: a connection's destructor waits for its receive loop, whose callback takes it.
    std::vector<std::unique_ptr<TcpSocket>> connections;
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        connections.swap(log->connections);
    }
    connections.clear();
    return 0;
}
