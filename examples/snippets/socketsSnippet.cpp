// SPDX-License-Identifier: MIT
// The README's sockets snippet as the body of main(), as a reader would paste it, with a free port chosen first.
#include <lumoUtils/sockets.hpp>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

// A port nobody listens on right now: the first of a small range that a probe can listen on.
std::uint16_t freePort() {
    for (std::uint16_t candidate = 47000; candidate < 47200; ++candidate) {
        lumoUtils::sockets::TcpSocket probe;
        if (probe.listen(candidate, 1, false, [](lumoUtils::sockets::TcpSocket* connection, lumoUtils::LumoError) {
                delete connection;
            }) == lumoUtils::SUCCESS)
            return candidate;
    }
    return 0;
}

} // namespace

int main() {
    const std::uint16_t port = freePort();
    if (port == 0) return 1;
#include "sockets.snippet"
    return 0;
}
