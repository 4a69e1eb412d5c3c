// SPDX-License-Identifier: MIT
// The client of lumo send (and of lumo demo): sends files to a lumo server over TCP or UDP.
#pragma once

#include "codec.hpp"
#include "secretChannel.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumoUtils::tool {

struct SendOptions {
    std::string host;
    std::uint16_t port = 0;
    bool udp = false;
    Codec codec = Codec::NONE;
    std::string as; ///< The name to send a single file under ("": its base name).
    /// With a secret, the files travel sealed (and only to a server that holds the same secret).
    std::shared_ptr<const Secret> secret;
    /// How long a TCP sender waits for the server's answer to a file once its last packet is out.
    std::chrono::milliseconds answerTimeout{60000};
    /// The pace of UDP sends, so that a receiver on the same machine keeps up.
    double udpBytesPerSecond = 100e6;
};

/// The outcome of one file.
struct SendReport {
    std::string path;
    std::string name;
    std::uint64_t bytes = 0;     ///< The file's size.
    std::uint64_t wireBytes = 0; ///< Payload bytes of its data packets, after the codec.
    double seconds = 0;          ///< From its header to its answer (TCP) or its last packet (UDP).
    bool ok = false;             ///< TCP: the server answered OK. UDP: everything was sent.
    std::string reason;          ///< Why not, when !ok.
};

/// Called after each file.
using SendSink = std::function<void(const SendReport&)>;

/// Checks that every file can be read, then connects (TCP; with a secret, runs the handshake) or binds a local port
/// (UDP) and sends the files one after another, calling `sink` after each. Over TCP each file's data goes out only
/// after the server answered its header with READY. Returns false with `error` set when a file cannot be read
/// (before any traffic), when no connection could be made or the handshake failed (nothing was sent then); true
/// otherwise, with each file's outcome given to `sink`.
bool sendFiles(const SendOptions& options, const std::vector<std::string>& paths, const SendSink& sink,
               std::string& error);

} // namespace lumoUtils::tool
