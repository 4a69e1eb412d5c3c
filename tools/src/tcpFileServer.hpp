// SPDX-License-Identifier: MIT
// The TCP file server: one FileReceiver per accepted connection, each fed by that connection's receive loop. With a
// secret, each connection first runs the handshake of secretChannel.hpp and its packets are then opened before the
// receiver sees them and its answers sealed.
#pragma once

#include "fileServer.hpp"

#include <lumoUtils/sockets.hpp>

#include <vector>

namespace lumoUtils::tool {

class TcpFileServer : public FileServer {
public:
    TcpFileServer(const ServeOptions& options, ReportSink sink, NoteSink notes);
    ~TcpFileServer() override;

    bool start(std::string& error) override;
    std::uint16_t port() const override { return port_; }
    void poll() override;
    void stop() override;

private:
    struct Connection;
    struct Shared;

    void accept(sockets::TcpSocket* socket);
    void takePacket(Connection& connection, const std::vector<std::uint8_t>& payload, LumoError result);
    void endConnection(Connection& connection, LumoError result);
    /// What the connection's packet means before the file protocol starts; false to close the connection.
    bool handshake(Connection& connection, const std::string& packet, std::string& reply);
    void answer(Connection& connection, const std::string& text, bool queued);

    std::shared_ptr<Shared> shared_;
    sockets::TcpSocket listener_;
    std::uint16_t port_ = 0;
    bool started_ = false;
};

} // namespace lumoUtils::tool
