// SPDX-License-Identifier: MIT
// The TCP file server: one ServerSession per accepted connection, each fed by that connection's receive loop.
#pragma once

#include "fileServer.hpp"

#include <lumoUtils/sockets.hpp>

#include <vector>

namespace lumoUtils::tool {

// Serves files over TCP with one thread per connection. start() listens and passes accepted
// sockets to accept(), which starts a thread that loops in receive() and feeds each packet to the
// connection's session. The owner must keep calling poll(), which drops quiet connections and
// frees ended ones. stop() closes the sockets and joins the threads; the destructor calls it too.
class TcpFileServer : public FileServer {
public:
    TcpFileServer(const ServeOptions& options, ReportSink sink, NoteSink notes);
    ~TcpFileServer() override;

    bool start(std::string& error) override;
    std::uint16_t port() const override { return port_; }
    std::string listeningOn() const override { return listeningOn_; }
    void poll() override;
    void stop() override;

private:
    struct Connection;
    struct Shared;

    void accept(sockets::TcpSocket* socket);
    void receive(Connection& connection);
    void takePacket(Connection& connection, const std::string& payload);
    void endConnection(Connection& connection, LumoError result);
    void answer(Connection& connection, const std::string& text, bool seal, bool queued);

    std::shared_ptr<Shared> shared_;
    sockets::TcpSocket listener_;
    std::uint16_t port_ = 0;
    std::string listeningOn_;
    bool started_ = false;
};

} // namespace lumoUtils::tool
