// SPDX-License-Identifier: MIT
#include "tcpFileServer.hpp"

#include <chrono>
#include <random>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;
using sockets::TcpSocket;

// listen() takes no port 0, so a free port is found by trying ports of the ephemeral range.
constexpr std::uint16_t ephemeralFirst = 49152;
constexpr int freePortAttempts = 200;
constexpr std::int32_t backlog = 64;
// Each connection has a receive thread of its own: strangers may not make the server start threads without bound.
constexpr std::size_t connectionLimit = 256;

} // namespace

struct TcpFileServer::Connection {
    Connection(const std::string& folder, bool replace) : receiver(folder, replace) {}
    std::unique_ptr<TcpSocket> socket;
    std::mutex mutex; // guards receiver and lastPacket
    FileReceiver receiver;
    Clock::time_point lastPacket = Clock::now();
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

TcpFileServer::TcpFileServer(const ServeOptions& options, ReportSink sink)
    : FileServer(options, std::move(sink)), shared_(std::make_shared<Shared>(this)) {}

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

// Runs under shared_->mutex, on the accept callback's thread.
void TcpFileServer::accept(TcpSocket* socket) {
    auto connection = std::make_unique<Connection>(options_.folder, options_.replace);
    connection->socket.reset(socket);
    if (shared_->connections.size() >= connectionLimit) return;
    Connection* raw = connection.get();
    const LumoError started =
        socket->receiveCallback([this, raw](std::vector<std::uint8_t> payload, TcpSocket*, LumoError result) {
            takePacket(*raw, payload, result);
        });
    if (started != SUCCESS) return;
    touch();
    shared_->connections.push_back(std::move(connection));
}

// Runs on the connection's receive thread.
void TcpFileServer::takePacket(Connection& connection, const std::vector<std::uint8_t>& payload, LumoError result) {
    std::optional<FileReport> report;
    if (result != SUCCESS) {
        bool stopping = false;
        {
            const std::lock_guard<std::mutex> lock(shared_->mutex);
            stopping = shared_->stopping;
        }
        {
            const std::lock_guard<std::mutex> lock(connection.mutex);
            report = connection.receiver.endOfStream(stopping ? "server stopped in the middle of the file"
                                                              : "connection ended in the middle of the file");
        }
        if (report) record(*report);
        connection.ended = true;
        return;
    }
    touch();
    {
        const std::lock_guard<std::mutex> lock(connection.mutex);
        connection.lastPacket = Clock::now();
        report = connection.receiver.takePacket(std::string(payload.begin(), payload.end()));
    }
    if (!report) return;
    // Answer first: the record may complete --count, and the server then closes every connection.
    (void)connection.socket->writePacket(report->answer());
    record(*report);
}

void TcpFileServer::poll() {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> finished;
    std::vector<std::pair<Connection*, FileReport>> expired;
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
                if (connection.receiver.inFile() && now - connection.lastPacket >= options_.fileTimeout) {
                    const auto seconds = std::chrono::duration<double>(options_.fileTimeout).count();
                    char reason[64];
                    std::snprintf(reason, sizeof reason, "no packet for %g s", seconds);
                    if (auto report = connection.receiver.expire(reason)) expired.emplace_back(&connection, *report);
                }
            }
            ++it;
        }
    }
    // Only this thread removes connections, so the expired ones are still there; a quiet sender is cut off, since
    // whatever it sends later would be read out of step.
    for (auto& [connection, report] : expired) {
        record(report);
        (void)connection->socket->writePacket(report.answer());
        connection->socket->close();
    }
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
