// SPDX-License-Identifier: MIT
// The shared secret of lumo serve and lumo send, and the sealed forms of their protocol ("LUMO-FILE 2"), built on
// libsodium. A build without libsodium has the same interface: encryptionAvailable() is false and every operation
// fails with noEncryptionMessage.
//
// TCP, after the connection is made (each step one packet):
//   client -> server  "LUMO-FILE 2\n" + Nc        (Nc: 32 random bytes)
//   server -> client  "LUMO-FILE 2\n" + Ns        (Ns: 32 random bytes)
//   client -> server  Tc + Hcs                    (32 + 24 bytes)
//   server -> client  Ts + Hsc, or "ERROR authentication failed" and the server closes
// with K = BLAKE2b-256(key = secret, message = "LUMO-FILE 2 tcp\n" + Nc + Ns) and, by crypto_kdf_derive_from_key
// with the context "LUMOFILE" from K, the client's proof key Pc = subkey 1, the server's Ps = subkey 2, the
// client-to-server stream key = subkey 3 and the server-to-client one = subkey 4. Hcs and Hsc are the
// crypto_secretstream_xchacha20poly1305 headers of the two directions, Tc = BLAKE2b-256(key = Pc, message = Hcs) and
// Ts = BLAKE2b-256(key = Ps, message = Hsc), compared in constant time. Every later packet is one secretstream message
// (tag MESSAGE, no additional data) whose plain text is one packet of the plain protocol (header, READY, ERROR, data,
// OK).
//
// UDP, each packet: "LF2U" + salt (16 bytes, random per transfer) + nonce (24 bytes, random per packet) + the
// XChaCha20-Poly1305 (IETF) sealing of seq (8 bytes, big-endian, 0 for the transfer's first packet) + the plain
// packet, with "LF2U" + salt as additional data, under BLAKE2b-256(key = secret, message = "LUMO-FILE 2 udp\n" +
// salt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace lumoUtils::tool {

/// Whether this build can use a secret.
bool encryptionAvailable();
/// What a build without libsodium says when a secret is asked of it.
extern const char* const noEncryptionMessage;

/// The bytes a secret holds.
constexpr std::size_t secretSize = 32;

/// 32 secret bytes; wiped when destroyed. Never printed.
class Secret {
public:
    Secret() = default;
    Secret(const Secret& other) = default;
    Secret& operator=(const Secret& other) = default;
    ~Secret();

    /// Reads a secret file: 64 hexadecimal digits and an optional line feed. Refuses (false, `error` set) a file
    /// with mode bits beyond 0600 (as ssh refuses keys that others may read), a missing or unreadable file, and any
    /// other content. The error never quotes the file's content.
    bool load(const std::string& path, std::string& error);
    /// Sets the bytes directly (tests and fuzz targets).
    void assign(const std::array<std::uint8_t, secretSize>& bytes) { bytes_ = bytes; }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, secretSize> bytes_{};
};

/// Writes a new random secret to `path` as 64 lowercase hexadecimal digits and a line feed, with mode 0600 where
/// the system has modes. An existing `path` is replaced only with `replace`. False with `error` set on failure.
bool writeNewSecret(const std::string& path, bool replace, std::string& error);

/// The bytes sealing adds to a packet: over TCP (a secretstream message) and over UDP (prefix, salt, nonce,
/// sequence number and tag).
constexpr std::size_t tcpSealOverhead = 17;
constexpr std::size_t udpSealOverhead = 4 + 16 + 24 + 8 + 16;

/// The prefix of the TCP handshake's first two packets.
extern const char* const sealedMagic;

/// True when a packet opens a sealed TCP connection (starts with sealedMagic).
bool isSealedHello(const std::string& payload);

/// One end of a sealed TCP connection: the handshake, then seal() for what it sends and open() for what it receives.
/// Not thread-safe: one owner, or a lock around every call.
class SecretChannel {
public:
    explicit SecretChannel(const Secret& secret);
    ~SecretChannel();
    SecretChannel(const SecretChannel&) = delete;
    SecretChannel& operator=(const SecretChannel&) = delete;

    // The client's steps.
    /// The first packet.
    std::string hello();
    /// Takes the server's first packet and gives the third; false with `error` when it is not a challenge.
    bool answerChallenge(const std::string& challenge, std::string& proof, std::string& error);
    /// Takes the server's second packet; false with `error` when the server refused or does not hold the secret.
    bool checkServer(const std::string& reply, std::string& error);

    // The server's steps.
    /// Takes the client's first packet and gives the challenge; false when it is not a sealed hello.
    bool challenge(const std::string& hello, std::string& reply);
    /// Takes the client's proof; true with the reply to send, false when the client does not hold the secret.
    bool checkClient(const std::string& proof, std::string& reply);

    /// After the handshake: the sealed form of one plain packet. False only before the handshake is done.
    bool seal(const std::string& plain, std::string& sealed);
    /// After the handshake: the plain packet in `sealed`; false when it was altered, replayed, reordered, or not
    /// sealed by the other end (the connection is then of no further use).
    bool open(const std::string& sealed, std::string& plain);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Seals the packets of one UDP transfer: a fresh salt, and sequence numbers from 0. Not thread-safe.
class UdpSealer {
public:
    explicit UdpSealer(const Secret& secret);
    ~UdpSealer();
    UdpSealer(const UdpSealer&) = delete;
    UdpSealer& operator=(const UdpSealer&) = delete;
    /// The next packet's sealed form; false only when the build has no encryption.
    bool seal(const std::string& plain, std::string& sealed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// A UDP packet of the sealed protocol, opened.
struct OpenedPacket {
    std::array<std::uint8_t, 16> salt{};
    std::uint64_t sequence = 0;
    std::string plain;
};

/// Opens sealed UDP packets of any transfer under one secret. It keeps the key of the last salt it saw, so the
/// packets of one transfer cost one key derivation. Not thread-safe.
class UdpOpener {
public:
    explicit UdpOpener(const Secret& secret);
    ~UdpOpener();
    UdpOpener(const UdpOpener&) = delete;
    UdpOpener& operator=(const UdpOpener&) = delete;
    /// False when `sealed` is not a packet sealed under this secret (or was altered).
    bool open(const std::string& sealed, OpenedPacket& packet);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// True when a UDP packet has the sealed form's prefix (whether or not it opens).
bool isSealedUdpPacket(const std::string& payload);

} // namespace lumoUtils::tool
