// SPDX-License-Identifier: MIT
// Test helpers that need no system interface of their own.
#include "peer.hpp"

namespace peer {

std::uint16_t listenOnFreePort(lumoUtils::sockets::TcpSocket& socket, std::int32_t backlog, bool acceptMultiple,
                               lumoUtils::sockets::TcpSocket::ConnectionCallback callback) {
    // The probed port can be taken by someone else before listen() binds it; then try another.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint16_t port = unusedTcpPort();
        if (port == 0) continue;
        const lumoUtils::LumoError result = socket.listen(port, backlog, acceptMultiple, callback);
        if (result == lumoUtils::SUCCESS) return port;
        if (result != lumoUtils::ADDRESS_IN_USE) return 0;
    }
    return 0;
}

std::uint16_t closedUdpPort() {
    std::uint16_t port = 0;
    const Handle holder = udpBind(port);
    if (holder == none) return 0;
    close(holder);
    return port;
}

} // namespace peer
