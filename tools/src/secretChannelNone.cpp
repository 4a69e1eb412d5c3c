// SPDX-License-Identifier: MIT
// The secret and the sealed protocol in a build without libsodium: nothing can be sealed, every step says so.
#include "secretChannel.hpp"

namespace lumoUtils::tool {

// Stands in for the sealed protocol when there is no libsodium: the interface links as usual, but
// each handshake, seal and open step reports failure, with noEncryptionMessage where the step has
// an error parameter. Only the two prefix tests still look at packets, so sealed traffic can be
// recognised though not opened.
const char* const noEncryptionMessage = "this lumo was built without encryption";
const char* const sealedMagic = "LUMO-FILE 2\n";

bool encryptionAvailable() {
    return false;
}

Secret::~Secret() {
    // Writing through a volatile pointer keeps the compiler from dropping stores to an object
    // about to die.
    volatile std::uint8_t* bytes = bytes_.data();
    for (std::size_t index = 0; index < bytes_.size(); ++index)
        bytes[index] = 0;
}

bool Secret::load(const std::string&, std::string& error) {
    error = noEncryptionMessage;
    return false;
}

bool writeNewSecret(const std::string&, bool, std::string& error) {
    error = noEncryptionMessage;
    return false;
}

bool isSealedHello(const std::string& payload) {
    // 44 is the 12-byte prefix plus the 32-byte nonce. A payload shorter than the prefix compares
    // unequal rather than being read past its end.
    return payload.compare(0, 12, sealedMagic) == 0 && payload.size() == 44;
}

// unique_ptr needs a complete State where the destructor is defined; state_ itself stays null.
struct SecretChannel::State {};

SecretChannel::SecretChannel(const Secret&) {}
SecretChannel::~SecretChannel() = default;

std::string SecretChannel::hello() {
    return std::string();
}

bool SecretChannel::answerChallenge(const std::string&, std::string&, std::string& error) {
    error = noEncryptionMessage;
    return false;
}

bool SecretChannel::checkServer(const std::string&, std::string& error) {
    error = noEncryptionMessage;
    return false;
}

bool SecretChannel::challenge(const std::string&, std::string&) {
    return false;
}

bool SecretChannel::checkClient(const std::string&, std::string&) {
    return false;
}

bool SecretChannel::seal(const std::string&, std::string&) {
    return false;
}

bool SecretChannel::open(const std::string&, std::string&) {
    return false;
}

struct UdpSealer::State {};
UdpSealer::UdpSealer(const Secret&) {}
UdpSealer::~UdpSealer() = default;

bool UdpSealer::seal(const std::string&, std::string&) {
    return false;
}

struct UdpOpener::State {};
UdpOpener::UdpOpener(const Secret&) {}
UdpOpener::~UdpOpener() = default;

bool UdpOpener::open(const std::string&, OpenedPacket&) {
    return false;
}

bool isSealedUdpPacket(const std::string& payload) {
    return payload.compare(0, 4, "LF2U") == 0;
}

} // namespace lumoUtils::tool
