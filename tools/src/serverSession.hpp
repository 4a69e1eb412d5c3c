// SPDX-License-Identifier: MIT
// The server's side of one TCP connection without the socket: with a secret the handshake of secretChannel.hpp and
// the opening of every packet, then the file protocol of a FileReceiver with the READY step. The TCP server feeds it
// the connection's packets; tests and fuzz targets feed it directly.
#pragma once

#include "fileReceiver.hpp"
#include "secretChannel.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace lumoUtils::tool {

/// What one packet led to.
struct SessionStep {
    std::string reply;                ///< The packet to send back ("" for none).
    bool sealReply = false;           ///< Send it through seal() (an answer of the file protocol with a secret).
    std::optional<FileReport> report; ///< The file it finished or refused.
    bool close = false;               ///< The connection is over: close it after the reply.
    std::string noteKind;             ///< A log line of this kind ("" for none), e.g. a failed authentication.
    std::string note;
};

class ServerSession {
public:
    /// Receives into `folder` as FileReceiver does (always with the READY step). With `secret` (not null), only a
    /// peer that proves it holds the same secret gets to the file protocol; `peer` names it in log lines.
    ServerSession(const std::string& folder, bool replace, ReceiveRules rules, const Secret* secret, std::string peer);
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    /// Takes the next packet as it came from the connection. Once a step has `close`, later packets do nothing.
    SessionStep takePacket(const std::string& packet);
    /// The sealed form of an answer (with a secret, after the handshake); `text` itself otherwise. May be called from
    /// another thread than takePacket(), one call at a time: it touches only the sending half of the channel.
    std::string seal(const std::string& text);
    /// The connection ended or went quiet: a file in progress fails with `reason`.
    std::optional<FileReport> endOfStream(const std::string& reason) { return receiver_.endOfStream(reason); }
    bool inFile() const { return receiver_.inFile(); }

private:
    enum class Stage { FIRST, PROOF, FILES, CLOSED };

    SessionStep handshake(const std::string& packet);
    SessionStep files(const std::string& packet);
    SessionStep refuse(const std::string& kind, const std::string& note, const std::string& answer);

    FileReceiver receiver_;
    std::unique_ptr<SecretChannel> channel_;
    std::string peer_;
    Stage stage_ = Stage::FIRST;
    std::atomic<bool> sealing_{false}; // set once the handshake is done
};

} // namespace lumoUtils::tool
