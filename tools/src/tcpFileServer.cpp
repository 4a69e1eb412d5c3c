// SPDX-License-Identifier: MIT
#include "tcpFileServer.hpp"

#include <chrono>
#include <cstdio>
#include <random>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;
using sockets::TcpSocket;

// listen() takes no port 0, so a free port is found by trying ports of the ephemeral range.
constexpr std::uint16_t ephemeralFirst = 49152;
constexpr int freePortAttempts = 200;
constexpr std::int32_t backlog = 64;
// How long a connection dropped for its silence keeps its socket, so the queued answer can leave first.
constexpr std::chrono::milliseconds lingerAfterDrop{200};

const std::string plainMagic = "LUMO-FILE 1\n";

std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(duration).count());
    return text;
}

} // namespace

struct TcpFileServer::Connection {
    Connection(const std::string& folder, bool replace, const ReceiveRules& rules) : receiver(folder, replace, rules) {}
    enum class Stage { FIRST, PROOF, FILES };

    std::unique_ptr<TcpSocket> socket;
    std::string address;
    std::unique_ptr<SecretChannel> channel; // with a secret
    std::mutex writeMutex;                  // guards sealing and writing: the receive thread and poll() both answer
    std::mutex mutex;                       // guards everything below
    FileReceiver receiver;
    Stage stage = Stage::FIRST;
    Clock::time_point lastPacket = Clock::now();
    Clock::time_point closeAt = Clock::time_point::max();
    std::atomic<bool> ended{false};
};

// What the accept callbacks reach; they run on detached threads and may outlive a stop() by a moment, so they hold
// this through a shared pointer, and a stopped server takes no more connections.
struct TcpFileServer::Shared {
    explicit Shared(TcpFileServer* owner) : server(owner) {}
    std::mutex mutex; // guards everything below
    TcpFileServer* server;
    bool stopping = false;
    std::vector<std::unique_ptr<Connection>> connections;
};

TcpFileServer::TcpFileServer(const ServeOptions& options, ReportSink sink, NoteSink notes)
    : FileServer(options, std::move(sink), std::move(notes)), shared_(std::make_shared<Shared>(this)) {}

TcpFileServer::~TcpFileServer() {
    stop();
}

bool TcpFileServer::start(std::string& error) {
    const std::shared_ptr<Shared> shared = shared_;
    const auto callback = [shared](TcpSocket* socket, LumoError) {
        std::unique_ptr<TcpSocket> owned(socket);
        if (!owned) return;
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopping) return;
        shared->server->accept(owned.release());
    };
    std::uint16_t port = options_.port;
    std::mt19937 random(std::random_device{}());
    const int attempts = port == 0 ? freePortAttempts : 1;
    LumoError result = UNKNOWN;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint16_t candidate =
            port != 0 ? port : static_cast<std::uint16_t>(ephemeralFirst + random() % (65536u - ephemeralFirst));
        result = listener_.listen(candidate, backlog, true, callback);
        if (result == SUCCESS) {
            port_ = candidate;
            started_ = true;
            touch();
            return true;
        }
        if (result != ADDRESS_IN_USE) break;
    }
    error = "cannot listen on TCP port " + std::to_string(port) + " (" +
            (result == ADDRESS_IN_USE ? std::string("in use") : std::string("error ") + std::to_string(result)) + ")";
    return false;
}

// Runs under shared_->mutex, on the accept callback's thread. A connection over a limit is closed at once: it costs
// a thread, so strangers may not open them without bound.
void TcpFileServer::accept(TcpSocket* socket) {
    std::unique_ptr<TcpSocket> owned(socket);
    const std::string address = socket->getRemoteIP();
    if (!forBoundAddress(socket->getPublicIP(), address)) {
        note("bind", "refused a connection from " + address + " to " + socket->getPublicIP() + ": not the address " +
                         options_.bindAddress + " the server is bound to");
        return;
    }
    std::size_t open = 0;
    std::size_t fromAddress = 0;
    for (const auto& connection : shared_->connections) {
        if (connection->ended) continue;
        ++open;
        if (connection->address == address) ++fromAddress;
    }
    // The refused peer is told why (one small packet, which the system takes at once), then closed.
    if (open >= options_.maxClients) {
        note("clients", "refused a connection from " + address + ": " + std::to_string(options_.maxClients) +
                            " connections are open (--max-clients)");
        (void)socket->writePacket(errorAnswer("too many connections"));
        return;
    }
    if (fromAddress >= options_.clientsPerAddress) {
        note("address", "refused a connection from " + address + ": " + std::to_string(options_.clientsPerAddress) +
                            " connections from that address are open");
        (void)socket->writePacket(errorAnswer("too many connections from " + address));
        return;
    }
    auto connection = std::make_unique<Connection>(options_.folder, options_.replace, receiveRules(true));
    connection->address = address;
    if (options_.secret) connection->channel = std::make_unique<SecretChannel>(*options_.secret);
    connection->socket = std::move(owned);
    Connection* raw = connection.get();
    const LumoError started =
        raw->socket->receiveCallback([this, raw](std::vector<std::uint8_t> payload, TcpSocket*, LumoError result) {
            takePacket(*raw, payload, result);
        });
    if (started != SUCCESS) return;
    touch();
    shared_->connections.push_back(std::move(connection));
}

void TcpFileServer::answer(Connection& connection, const std::string& text, bool queued) {
    const std::lock_guard<std::mutex> lock(connection.writeMutex);
    std::string sealed;
    const bool isSealed = connection.channel && connection.channel->seal(text, sealed);
    const std::string& packet = isSealed ? sealed : text;
    if (queued) {
        (void)connection.socket->writePacketAsync(packet);
    } else {
        (void)connection.socket->writePacket(packet);
    }
}

// Runs on the connection's receive thread, under connection.mutex.
bool TcpFileServer::handshake(Connection& connection, const std::string& packet, std::string& reply) {
    const std::lock_guard<std::mutex> lock(connection.writeMutex);
    SecretChannel* channel = connection.channel.get();
    if (connection.stage == Connection::Stage::PROOF) {
        if (channel->checkClient(packet, reply)) {
            connection.stage = Connection::Stage::FILES;
            return true;
        }
        note("authentication", "authentication failed from " + connection.address);
        reply = errorAnswer("authentication failed");
        return false;
    }
    if (channel == nullptr) {
        if (!isSealedHello(packet)) {
            connection.stage = Connection::Stage::FILES;
            return true;
        }
        reply = errorAnswer("the server takes no secret");
        return false;
    }
    if (channel->challenge(packet, reply)) {
        connection.stage = Connection::Stage::PROOF;
        return true;
    }
    if (packet.compare(0, plainMagic.size(), plainMagic) == 0) {
        note("plain", "refused a sender without the secret from " + connection.address);
        reply = errorAnswer("secret required");
    } else {
        note("authentication", "authentication failed from " + connection.address);
        reply = errorAnswer("authentication failed");
    }
    return false;
}

void TcpFileServer::endConnection(Connection& connection, LumoError result) {
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        stopping = shared_->stopping;
    }
    if (result == WRONG_PARAMETERS)
        note("oversize", "dropped a connection from " + connection.address + ": a packet over the size limit");
    std::optional<FileReport> report;
    {
        const std::lock_guard<std::mutex> lock(connection.mutex);
        report = connection.receiver.endOfStream(stopping ? "server stopped in the middle of the file"
                                                          : "connection ended in the middle of the file");
    }
    if (report) record(*report);
    connection.ended = true;
}

// Runs on the connection's receive thread.
void TcpFileServer::takePacket(Connection& connection, const std::vector<std::uint8_t>& payload, LumoError result) {
    if (result != SUCCESS) {
        endConnection(connection, result);
        return;
    }
    touch();
    std::string packet(payload.begin(), payload.end());
    std::optional<FileReport> report;
    std::string reply;
    bool sealReply = false;
    bool keep = true;
    {
        const std::lock_guard<std::mutex> lock(connection.mutex);
        connection.lastPacket = Clock::now();
        // Without a secret the first packet is already the first header, and the handshake gives no reply.
        if (connection.stage != Connection::Stage::FILES) keep = handshake(connection, packet, reply);
        if (keep && reply.empty()) {
            std::string plain;
            if (connection.channel && !connection.channel->open(packet, plain)) {
                note("authentication", "a sealed packet failed authentication from " + connection.address);
                report = connection.receiver.endOfStream("a sealed packet failed authentication");
                keep = false;
            } else {
                if (connection.channel) packet.swap(plain);
                report = connection.receiver.takePacket(packet);
                if (report) {
                    reply = report->answer();
                } else if (connection.receiver.takeReady()) {
                    reply = readyAnswer();
                }
                sealReply = connection.channel != nullptr;
            }
        }
    }
    if (sealReply) {
        if (!reply.empty()) answer(connection, reply, false);
    } else if (!reply.empty()) {
        const std::lock_guard<std::mutex> lock(connection.writeMutex);
        (void)connection.socket->writePacket(reply);
    }
    // Answer first: the record may complete --count, and the server then closes every connection.
    if (report) record(*report);
    if (!keep) connection.socket->close();
}

void TcpFileServer::poll() {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> finished;
    std::vector<std::pair<Connection*, std::optional<FileReport>>> silent;
    std::vector<Connection*> closing;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        auto& connections = shared_->connections;
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& connection = **it;
            if (connection.ended) {
                finished.push_back(std::move(*it));
                it = connections.erase(it);
                continue;
            }
            {
                const std::lock_guard<std::mutex> connectionLock(connection.mutex);
                if (now >= connection.closeAt) {
                    closing.push_back(&connection);
                } else if (connection.closeAt == Clock::time_point::max() &&
                           now - connection.lastPacket >= options_.fileTimeout) {
                    silent.emplace_back(
                        &connection, connection.receiver.expire("no packet for " + secondsText(options_.fileTimeout)));
                    connection.closeAt = now + lingerAfterDrop;
                }
            }
            ++it;
        }
    }
    // Only this thread removes connections, so the ones noted are still there. A quiet connection is cut off (what
    // it sends later would be read out of step); its answer is queued, never waited for, since a peer that reads
    // nothing must not hold up this thread.
    for (auto& [connection, report] : silent) {
        note("silent", "dropped a connection from " + connection->address + ": no packet for " +
                           secondsText(options_.fileTimeout));
        if (report) {
            record(*report);
            answer(*connection, report->answer(), true);
        }
    }
    for (Connection* connection : closing)
        connection->socket->close();
    finished.clear();
}

void TcpFileServer::stop() {
    if (!started_) return;
    started_ = false;
    std::vector<std::unique_ptr<Connection>> connections;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        connections.swap(shared_->connections);
    }
    listener_.close();
    for (auto& connection : connections)
        connection->socket->close();
    connections.clear();
}

} // namespace lumoUtils::tool
