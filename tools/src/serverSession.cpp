// SPDX-License-Identifier: MIT
#include "serverSession.hpp"

namespace lumoUtils::tool {
namespace {

// Runs one connection as a state machine: each packet goes to the handler for the current stage,
// and the returned step tells the caller what to send, record and log, and whether to close.
// Without a secret the first packet already opens the file stage; with one, a challenge and a
// proof must succeed first. A refusal, or a packet that does not open, leads to the closed stage,
// where packets yield empty steps.
const std::string plainMagic = "LUMO-FILE 1\n";

} // namespace

// The rules are this constructor's own copy, so switching on the READY step leaves the caller's
// untouched. A null secret leaves channel_ empty, which the handlers take to mean a plain
// connection.
ServerSession::ServerSession(const std::string& folder, bool replace, ReceiveRules rules, const Secret* secret,
                             std::string peer)
    : receiver_(folder, replace,
                [&rules] {
                    rules.readyStep = true;
                    return rules;
                }()),
      peer_(std::move(peer)) {
    if (secret != nullptr) channel_ = std::make_unique<SecretChannel>(*secret);
}

SessionStep ServerSession::takePacket(const std::string& packet) {
    switch (stage_) {
    case Stage::FIRST:
    case Stage::PROOF: return handshake(packet);
    case Stage::FILES: return files(packet);
    case Stage::CLOSED: break;
    }
    return SessionStep{};
}

std::string ServerSession::seal(const std::string& text) {
    std::string sealed;
    // sealing_ is tested first: it turns true only where a channel exists, so channel_ is not
    // dereferenced without one.
    if (sealing_ && channel_->seal(text, sealed)) return sealed;
    return text;
}

SessionStep ServerSession::refuse(const std::string& kind, const std::string& note, const std::string& answer) {
    stage_ = Stage::CLOSED;
    SessionStep step;
    step.reply = errorAnswer(answer);
    step.close = true;
    step.noteKind = kind;
    step.note = note;
    return step;
}

SessionStep ServerSession::handshake(const std::string& packet) {
    SessionStep step;
    if (!channel_) {
        if (isSealedHello(packet)) return refuse("", "", "the server takes no secret");
        // Without a secret the first packet is already the first header.
        stage_ = Stage::FILES;
        return files(packet);
    }
    if (stage_ == Stage::PROOF) {
        if (!channel_->checkClient(packet, step.reply))
            return refuse("authentication", "authentication failed from " + peer_, "authentication failed");
        stage_ = Stage::FILES;
        // This step leaves sealReply false, so the reply to the proof itself travels unsealed;
        // sealing begins with the answers of the file stage.
        sealing_ = true;
        return step;
    }
    if (channel_->challenge(packet, step.reply)) {
        stage_ = Stage::PROOF;
        return step;
    }
    if (packet.compare(0, plainMagic.size(), plainMagic) == 0)
        return refuse("plain", "refused a sender without the secret from " + peer_, "secret required");
    return refuse("authentication", "authentication failed from " + peer_, "authentication failed");
}

SessionStep ServerSession::files(const std::string& packet) {
    SessionStep step;
    const std::string* plain = &packet;
    std::string opened;
    if (channel_) {
        if (!channel_->open(packet, opened)) {
            stage_ = Stage::CLOSED;
            // A file cut off here still gets its failed report, but reply stays empty, so the peer
            // is closed without an answer.
            step.report = receiver_.endOfStream("a sealed packet failed authentication");
            step.close = true;
            step.noteKind = "authentication";
            step.note = "a sealed packet failed authentication from " + peer_;
            return step;
        }
        plain = &opened;
    }
    step.report = receiver_.takePacket(*plain);
    if (step.report) {
        step.reply = step.report->answer();
    } else if (receiver_.takeReady()) {
        step.reply = readyAnswer();
    }
    step.sealReply = channel_ != nullptr;
    return step;
}

} // namespace lumoUtils::tool
