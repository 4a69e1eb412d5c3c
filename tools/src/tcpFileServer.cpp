// SPDX-License-Identifier: MIT
#include "tcpFileServer.hpp"

#include "serverSession.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;
using sockets::TcpSocket;

constexpr std::int32_t backlog = 64;
// How long a connection dropped for its silence keeps its socket, so the queued answer can leave first.
constexpr std::chrono::milliseconds lingerAfterDrop{200};

std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(duration).count());
    return text;
}

} // namespace

struct TcpFileServer::Connection {
    Connection(const ServeOptions& options, const ReceiveRules& rules, const std::string& peer)
        : address(peer), session(options.folder, options.replace, rules, options.secret.get(), peer) {}

    std::unique_ptr<TcpSocket> socket;
    const std::string address;
    // Guards sealing and writing, so answers leave in the order they were sealed: the receive thread and poll()
    // both answer.
    std::mutex writeMutex;
    std::mutex mutex; // guards everything below (the session's sending half is guarded by writeMutex)
    ServerSession session;
    Clock::time_point lastPacket = Clock::now();
    Clock::time_point closeAt = Clock::time_point::max();
    std::atomic<bool> ended{false};
    // The receive loop. The connection's own thread rather than the socket's callback loop, so one payload buffer
    // serves every packet: a callback gets each packet as a fresh copy.
    std::thread reader;

    ~Connection() {
        socket->close();
        if (reader.joinable()) reader.join();
    }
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
    sockets::Endpoint local;
    if (!bindEndpoint(local, error)) return false;
    // Accepted connections take these settings: no packet larger than the protocol allows is ever stored, and a
    // peer that reads nothing cannot hold an answer (and its thread) for ever.
    listener_.setMaxPacketSize(plainPacketLimit() + (options_.secret ? tcpSealOverhead : 0));
    listener_.setSendTimeout(static_cast<std::uint32_t>(options_.fileTimeout.count()));
    const LumoError result = listener_.listen(local, backlog, true, callback);
    if (result != SUCCESS) {
        error = bindFailure("listen on TCP", local, result);
        return false;
    }
    port_ = listener_.getLocalPort();
    const sockets::Endpoint bound = listener_.getLocalEndpoint();
    listeningOn_ = bound.valid() ? bound.toString() : local.toString();
    started_ = true;
    touch();
    return true;
}

// Runs under shared_->mutex, on the accept callback's thread. A connection over a limit is closed at once: it costs
// a thread, so strangers may not open them without bound.
void TcpFileServer::accept(TcpSocket* socket) {
    std::unique_ptr<TcpSocket> owned(socket);
    const std::string address = socket->getRemoteIP();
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
    auto connection = std::make_unique<Connection>(options_, receiveRules(true), address);
    connection->socket = std::move(owned);
    Connection* raw = connection.get();
    try {
        raw->reader = std::thread([this, raw] { receive(*raw); });
    } catch (const std::system_error&) {
        note("threads", "refused a connection from " + address + ": no thread to be had");
        return;
    }
    touch();
    shared_->connections.push_back(std::move(connection));
}

void TcpFileServer::answer(Connection& connection, const std::string& text, bool seal, bool queued) {
    // A queued answer comes from poll(), which must not wait: when the receive thread is in a write (to a peer
    // that reads nothing, until the send time-out), the connection is closed without that answer.
    std::unique_lock<std::mutex> lock(connection.writeMutex, std::defer_lock);
    if (queued) {
        if (!lock.try_lock()) return;
    } else {
        lock.lock();
    }
    const std::string packet = seal ? connection.session.seal(text) : text;
    if (queued) {
        (void)connection.socket->writePacketAsync(packet);
    } else {
        (void)connection.socket->writePacket(packet);
    }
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
        report = connection.session.endOfStream(stopping ? "server stopped in the middle of the file"
                                                         : "connection ended in the middle of the file");
    }
    if (report) record(*report);
    connection.ended = true;
}

void TcpFileServer::receive(Connection& connection) {
    std::string payload;
    for (;;) {
        const LumoError result = connection.socket->receivePacket(payload);
        if (result != SUCCESS) {
            endConnection(connection, result);
            return;
        }
        takePacket(connection, payload);
    }
}

// Runs on the connection's receive thread.
void TcpFileServer::takePacket(Connection& connection, const std::string& payload) {
    touch();
    SessionStep step;
    {
        const std::lock_guard<std::mutex> lock(connection.mutex);
        connection.lastPacket = Clock::now();
        step = connection.session.takePacket(payload);
    }
    if (!step.noteKind.empty()) note(step.noteKind, step.note);
    if (!step.reply.empty()) answer(connection, step.reply, step.sealReply, false);
    // Answer first: the record may complete --count, and the server then closes every connection.
    if (step.report) record(*step.report);
    if (step.close) connection.socket->close();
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
                    silent.emplace_back(&connection, connection.session.endOfStream("no packet for " +
                                                                                    secondsText(options_.fileTimeout)));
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
            answer(*connection, report->answer(), true, true);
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
