// SPDX-License-Identifier: MIT
// A loopback echo of packets with lumo_sockets: a listening TcpSocket hands its one client to an echo loop, and the
// client sends a few packets and reads each one back. Synchronous calls only.
#include <lumoUtils/sockets.hpp>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using lumoUtils::LumoError;
using lumoUtils::sockets::TcpSocket;

namespace {

// The accepted connection, handed over from the library's callback thread.
struct Handover {
    std::mutex mutex;
    std::condition_variable ready;
    TcpSocket* connection = nullptr;
    bool done = false;
};

} // namespace

int main() {
    auto handover = std::make_shared<Handover>();
    TcpSocket server;
    // listen() needs a concrete port: take the first free one of a small range.
    std::uint16_t port = 0;
    for (std::uint16_t candidate = 49152; candidate < 49252 && port == 0; ++candidate) {
        const LumoError result = server.listen(candidate, 4, false, [handover](TcpSocket* accepted, LumoError) {
            std::lock_guard<std::mutex> lock(handover->mutex);
            handover->connection = accepted;
            handover->done = true;
            handover->ready.notify_all();
        });
        if (result == lumoUtils::SUCCESS)
            port = candidate;
        else if (result != lumoUtils::ADDRESS_IN_USE)
            break;
    }
    if (port == 0) {
        std::cout << "no free port to listen on\n";
        return 1;
    }
    std::cout << "server listening on 127.0.0.1\n";

    TcpSocket client;
    if (client.connectToIP("127.0.0.1", port, 2000) != lumoUtils::SUCCESS) {
        std::cout << "connect failed\n";
        return 1;
    }
    std::unique_ptr<TcpSocket> connection;
    {
        std::unique_lock<std::mutex> lock(handover->mutex);
        handover->ready.wait_for(lock, std::chrono::seconds(5), [&] { return handover->done; });
        connection.reset(handover->connection);
    }
    if (!connection) {
        std::cout << "no connection accepted\n";
        return 1;
    }
    std::cout << "client connected to " << client.getRemoteIP() << "\n";

    // The server side: send every packet straight back until the client goes away.
    LumoError echoEnd = lumoUtils::SUCCESS;
    std::thread echo([&] {
        std::string payload;
        while ((echoEnd = connection->receivePacket(payload)) == lumoUtils::SUCCESS)
            connection->writePacket(payload);
    });

    for (const std::string& message :
         {std::string("hello"), std::string("packets keep their boundaries"), std::string(3000, 'x'), std::string()}) {
        std::string reply;
        if (client.writePacket(message) != lumoUtils::SUCCESS || client.receivePacket(reply) != lumoUtils::SUCCESS) {
            std::cout << "echo failed\n";
            break;
        }
        const std::string shown = message.size() > 40 ? message.substr(0, 3) + "..." : message;
        std::cout << "sent " << message.size() << " bytes '" << shown << "', echo "
                  << (reply == message ? "matches" : "differs") << "\n";
    }

    client.close();
    echo.join();
    std::cout << "echo loop ended: " << (echoEnd == lumoUtils::NOT_CONNECTED ? "client closed" : "error") << "\n";
    return 0;
}
