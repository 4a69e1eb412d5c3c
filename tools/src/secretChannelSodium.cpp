// SPDX-License-Identifier: MIT
// The secret and the sealed protocol on libsodium.
#include "secretChannel.hpp"

#include "platform.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lumoUtils::tool {

// Implements the shared secret and the packets sealed under it. TCP derives its keys in a
// handshake: the client calls hello(), answerChallenge() and checkServer(), the server challenge()
// and checkClient(), and each step leaves nonces, keys or stream state in State for the next.
// seal() works once this end has produced its proof, open() once it has accepted the other's. UDP
// has no handshake: UdpSealer puts a salt in each packet, and UdpOpener derives the same key from
// that salt and the secret.
const char* const noEncryptionMessage = "this lumo was built without encryption";
const char* const sealedMagic = "LUMO-FILE 2\n";

namespace {

constexpr std::size_t magicSize = 12;
constexpr std::size_t nonceSize = 32;
constexpr std::size_t proofSize = 32;
constexpr std::size_t streamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t streamOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
// libsodium takes exactly 8 context bytes; the extra element holds the literal's terminator.
constexpr char kdfContext[crypto_kdf_CONTEXTBYTES + 1] = "LUMOFILE";
// The two labels differ so that the same secret gives unrelated keys for TCP and UDP. Both ends
// must use identical bytes.
const std::string tcpLabel = "LUMO-FILE 2 tcp\n";
const std::string udpLabel = "LUMO-FILE 2 udp\n";
const std::string udpMagic = "LF2U";
constexpr std::size_t saltSize = 16;
constexpr std::size_t udpNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t udpPrefixSize = 4 + saltSize;
// 20 bytes of prefix, 24 of nonce, 8 of sequence number and 16 of tag make 68.
constexpr std::size_t udpOverhead = udpPrefixSize + udpNonceSize + 8 + crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The public header spells its sizes as plain numbers because it does not include libsodium; these
// checks stop the build if the two disagree.
static_assert(secretSize == crypto_kdf_KEYBYTES, "the secret is a KDF key");
static_assert(tcpSealOverhead == streamOverhead, "the header says what a stream message adds");
static_assert(udpSealOverhead == udpOverhead, "the header says what a sealed datagram packet adds");
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == 32, "stream keys are 32 bytes");

bool ready() {
    // The static runs sodium_init() once, even with several threads calling. It returns 1 when the
    // library was already started, hence >= 0 rather than == 0.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

const unsigned char* bytesOf(const std::string& text, std::size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(text.data()) + offset;
}

unsigned char* bytesOf(std::string& text, std::size_t offset = 0) {
    return reinterpret_cast<unsigned char*>(&text[0]) + offset;
}

// Wipes a key or other secret value when it goes out of scope.
template <std::size_t N> struct Wiped {
    std::array<unsigned char, N> bytes{};
    ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    const unsigned char* data() const { return bytes.data(); }
};

bool readWhole(const std::string& path, std::string& content) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return false;
    content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

} // namespace

bool encryptionAvailable() {
    return ready();
}

Secret::~Secret() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

// Parses into a local array and copies to bytes_ only at the end, so a failed load leaves the
// earlier secret in place.
bool Secret::load(const std::string& path, std::string& error) {
    if (!ready()) {
        error = "libsodium cannot start";
        return false;
    }
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure || !std::filesystem::is_regular_file(status)) {
        error = "cannot read the secret file " + path + (failure ? ": " + failure.message() : ": not a regular file");
        return false;
    }
    using std::filesystem::perms;
    const perms mode = status.permissions() & perms::mask;
    // Any bit outside 0600 refuses the file: 0644 leaves 0044 and fails, 0700 leaves 0100 and
    // fails, while 0600 and 0400 leave nothing and pass.
    if ((mode & ~(perms::owner_read | perms::owner_write)) != perms::none) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        error = "the secret file " + path + " has mode " + text +
                ", which lets others read or change it; make it private with chmod 600";
        return false;
    }
    std::string content;
    if (!readWhole(path, content)) {
        error = "cannot read the secret file " + path;
        return false;
    }
    std::size_t digits = content.size();
    // Drops one line feed at most: 65 bytes become 64 digits, but a file ending in a carriage
    // return and line feed still counts 65 and is refused.
    if (digits > 0 && content[digits - 1] == '\n') --digits;
    std::array<std::uint8_t, secretSize> bytes{};
    std::size_t length = 0;
    // The digit count is checked first, so the conversion runs only on 64 characters. With no
    // ignore set and no end pointer, sodium_hex2bin fails on the first character that is not a
    // hexadecimal digit.
    const bool parsed =
        digits == 2 * secretSize &&
        sodium_hex2bin(bytes.data(), bytes.size(), content.data(), digits, nullptr, &length, nullptr) == 0 &&
        length == secretSize;
    // Wiped before the result is looked at, so that success and failure both clear the text of the
    // secret.
    sodium_memzero(&content[0], content.size());
    if (!parsed) {
        sodium_memzero(bytes.data(), bytes.size());
        error = "the secret file " + path + " does not hold 64 hexadecimal digits (make one with lumo keygen)";
        return false;
    }
    bytes_ = bytes;
    sodium_memzero(bytes.data(), bytes.size());
    return true;
}

// Writes a temporary file beside the target and renames it into place, so a failed write leaves an
// existing secret untouched. The process number in the name keeps concurrent runs apart.
bool writeNewSecret(const std::string& path, bool replace, std::string& error) {
    if (!ready()) {
        error = "libsodium cannot start";
        return false;
    }
    std::error_code failure;
    // symlink_status does not follow links, so a dangling link also counts as existing. This is an
    // early answer; the rename below gets the same flag and can still report "exists".
    if (!replace && std::filesystem::symlink_status(path, failure).type() != std::filesystem::file_type::not_found) {
        error = path + " exists (replace it with --force)";
        return false;
    }
    Wiped<secretSize> secret;
    randombytes_buf(secret.data(), secretSize);
    std::array<char, 2 * secretSize + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), secret.data(), secretSize);
    // sodium_bin2hex ends its 64 digits with a zero byte at index 64; the line feed takes its
    // place, and all 65 bytes are written.
    hex[2 * secretSize] = '\n';
    const std::string temporary = path + ".lumo-" + std::to_string(platform::processId()) + ".tmp";
    std::FILE* file = platform::createPrivateFile(temporary, error);
    if (file == nullptr) {
        sodium_memzero(hex.data(), hex.size());
        error = "cannot create " + temporary + ": " + error;
        return false;
    }
    const bool written = std::fwrite(hex.data(), 1, hex.size(), file) == hex.size();
    sodium_memzero(hex.data(), hex.size());
    // Closed even after a short write, to release the file. Buffered bytes may reach the disk only
    // here, so a failed close counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        error = "cannot write " + temporary;
        return false;
    }
    if (!platform::renameFile(temporary, path, replace, error)) {
        std::remove(temporary.c_str());
        error = error == "exists" ? path + " exists (replace it with --force)" : "cannot store " + path + ": " + error;
        return false;
    }
    return true;
}

// Requires exactly 12 + 32 = 44 bytes. The server's challenge has the same form, so
// answerChallenge() uses this test too.
bool isSealedHello(const std::string& payload) {
    return payload.size() == magicSize + nonceSize && payload.compare(0, magicSize, sealedMagic) == 0;
}

// What one end keeps across the handshake and the connection. Both proof keys exist on both ends,
// one to make a tag and one to check the other's; sendKey and receiveKey are named from this end's
// view. sealing and opening are separate because the two directions become usable at different
// steps.
struct SecretChannel::State {
    Secret secret;
    Wiped<nonceSize> clientNonce;
    Wiped<nonceSize> serverNonce;
    Wiped<proofSize> clientProof;
    Wiped<proofSize> serverProof;
    Wiped<32> sendKey;
    Wiped<32> receiveKey;
    crypto_secretstream_xchacha20poly1305_state push{};
    crypto_secretstream_xchacha20poly1305_state pull{};
    bool sealing = false;
    bool opening = false;
    bool client = false;

    ~State() {
        sodium_memzero(&push, sizeof push);
        sodium_memzero(&pull, sizeof pull);
    }

    // Both ends' keys from the two nonces; the client sends with subkey 3, the server with subkey 4.
    void derive() {
        Wiped<32> transcript;
        std::string message = tcpLabel;
        message.append(reinterpret_cast<const char*>(clientNonce.data()), nonceSize);
        message.append(reinterpret_cast<const char*>(serverNonce.data()), nonceSize);
        crypto_generichash(transcript.data(), 32, bytesOf(message), message.size(), secret.data(), secretSize);
        crypto_kdf_derive_from_key(clientProof.data(), proofSize, 1, kdfContext, transcript.data());
        crypto_kdf_derive_from_key(serverProof.data(), proofSize, 2, kdfContext, transcript.data());
        // Subkey 3 lands in the client's sendKey and the server's receiveKey, and subkey 4 the
        // other way round, so the directions never share a key.
        crypto_kdf_derive_from_key(client ? sendKey.data() : receiveKey.data(), 32, 3, kdfContext, transcript.data());
        crypto_kdf_derive_from_key(client ? receiveKey.data() : sendKey.data(), 32, 4, kdfContext, transcript.data());
    }

    // This end's stream header after its tag, BLAKE2b-256 of the header keyed by this end's proof key: the third or
    // fourth handshake packet. The tag proves the secret and that the header arrives as it was sent.
    std::string proofAndHeader(const Wiped<proofSize>& proofKey) {
        std::string packet(proofSize + streamHeaderSize, '\0');
        unsigned char* header = bytesOf(packet, proofSize);
        // Writes the 24-byte header at offset 32 of the 56-byte packet. This must come before the
        // hash, which covers that header.
        crypto_secretstream_xchacha20poly1305_init_push(&push, header, sendKey.data());
        crypto_generichash(bytesOf(packet), proofSize, header, streamHeaderSize, proofKey.data(), proofSize);
        sealing = true;
        return packet;
    }

    // Checks the other end's tag in constant time and takes its stream header.
    bool takeProof(const std::string& packet, const Wiped<proofSize>& proofKey) {
        // The exact size makes the fixed offsets below valid.
        if (packet.size() != proofSize + streamHeaderSize) return false;
        Wiped<proofSize> expected;
        crypto_generichash(expected.data(), proofSize, bytesOf(packet, proofSize), streamHeaderSize, proofKey.data(),
                           proofSize);
        // The tag is checked before the header is used, so a header from an end without the secret
        // does not start the pull stream.
        if (crypto_verify_32(bytesOf(packet), expected.data()) != 0) return false;
        if (crypto_secretstream_xchacha20poly1305_init_pull(&pull, bytesOf(packet, proofSize), receiveKey.data()) != 0)
            return false;
        opening = true;
        return true;
    }
};

SecretChannel::SecretChannel(const Secret& secret) : state_(std::make_unique<State>()) {
    state_->secret = secret;
}

SecretChannel::~SecretChannel() = default;

std::string SecretChannel::hello() {
    state_->client = true;
    randombytes_buf(state_->clientNonce.data(), nonceSize);
    std::string packet = sealedMagic;
    packet.append(reinterpret_cast<const char*>(state_->clientNonce.data()), nonceSize);
    return packet;
}

// Must follow hello(), whose nonce goes into the keys. On success this end can already seal, but
// it cannot open until checkServer() succeeds.
bool SecretChannel::answerChallenge(const std::string& challenge, std::string& proof, std::string& error) {
    if (!isSealedHello(challenge)) {
        // A server's "ERROR busy" is passed on as "busy"; other content gets the fixed text.
        error = challenge.compare(0, 6, "ERROR ") == 0 ? challenge.substr(6) : "the server does not speak LUMO-FILE 2";
        return false;
    }
    std::memcpy(state_->serverNonce.data(), bytesOf(challenge, magicSize), nonceSize);
    state_->derive();
    proof = state_->proofAndHeader(state_->clientProof);
    return true;
}

bool SecretChannel::checkServer(const std::string& reply, std::string& error) {
    if (reply.compare(0, 6, "ERROR ") == 0) {
        error = "the server refused the secret";
        return false;
    }
    if (!state_->takeProof(reply, state_->serverProof)) {
        error = "the server does not hold the secret";
        return false;
    }
    return true;
}

// Draws a fresh server nonce for each call, so the keys differ even when a client repeats an
// earlier nonce.
bool SecretChannel::challenge(const std::string& hello, std::string& reply) {
    if (!isSealedHello(hello)) return false;
    state_->client = false;
    std::memcpy(state_->clientNonce.data(), bytesOf(hello, magicSize), nonceSize);
    randombytes_buf(state_->serverNonce.data(), nonceSize);
    state_->derive();
    reply = sealedMagic;
    reply.append(reinterpret_cast<const char*>(state_->serverNonce.data()), nonceSize);
    return true;
}

bool SecretChannel::checkClient(const std::string& proof, std::string& reply) {
    // The client is checked first, so an end without the secret gets no server proof, and sealing
    // stays false.
    if (!state_->takeProof(proof, state_->clientProof)) return false;
    reply = state_->proofAndHeader(state_->serverProof);
    return true;
}

// Each call advances the push state, so packets must be sent once each and in the order they were
// sealed. 100 plain bytes become 117, and an empty packet becomes 17. The two strings must be
// different objects, since sealed is resized before plain is read.
bool SecretChannel::seal(const std::string& plain, std::string& sealed) {
    if (!state_->sealing) return false;
    sealed.resize(plain.size() + streamOverhead);
    unsigned long long length = 0;
    crypto_secretstream_xchacha20poly1305_push(&state_->push, bytesOf(sealed), &length, bytesOf(plain), plain.size(),
                                               nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    sealed.resize(static_cast<std::size_t>(length));
    return true;
}

bool SecretChannel::open(const std::string& sealed, std::string& plain) {
    // The size check also keeps the subtraction below from wrapping around.
    if (!state_->opening || sealed.size() < streamOverhead) return false;
    plain.resize(sealed.size() - streamOverhead);
    unsigned long long length = 0;
    unsigned char tag = 0;
    // Success also requires the MESSAGE tag, so an authentic message with another stream tag ends
    // the opening side as well.
    if (crypto_secretstream_xchacha20poly1305_pull(&state_->pull, plain.empty() ? nullptr : bytesOf(plain), &length,
                                                   &tag, bytesOf(sealed), sealed.size(), nullptr, 0) != 0 ||
        tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
        // The stream's state is undefined after a failed pull: nothing more may be opened.
        state_->opening = false;
        plain.clear();
        return false;
    }
    plain.resize(static_cast<std::size_t>(length));
    return true;
}

namespace {

// Hashes the 16-byte label and 16-byte salt, keyed by the secret; key must have room for 32 bytes.
void udpKey(const Secret& secret, const unsigned char* salt, unsigned char* key) {
    std::string message = udpLabel;
    message.append(reinterpret_cast<const char*>(salt), saltSize);
    crypto_generichash(key, 32, bytesOf(message), message.size(), secret.data(), secretSize);
}

} // namespace

// prefix holds the magic and the salt, sent in front of each packet. It stays empty when libsodium
// could not start, which is how seal() knows to fail.
struct UdpSealer::State {
    Wiped<32> key;
    std::string prefix;
    std::uint64_t sequence = 0;
};

// Salt and key are chosen once here, so each transfer needs its own sealer.
UdpSealer::UdpSealer(const Secret& secret) : state_(std::make_unique<State>()) {
    if (!ready()) return;
    std::array<unsigned char, saltSize> salt{};
    randombytes_buf(salt.data(), salt.size());
    udpKey(secret, salt.data(), state_->key.data());
    state_->prefix = udpMagic + std::string(reinterpret_cast<const char*>(salt.data()), salt.size());
}

UdpSealer::~UdpSealer() = default;

bool UdpSealer::seal(const std::string& plain, std::string& sealed) {
    if (state_->prefix.empty()) return false;
    std::string message(8, '\0');
    // Big-endian: index 0 takes the top byte (shift 56) and index 7 the lowest (shift 0), so
    // sequence 258 ends in the bytes 1 and 2.
    for (int index = 0; index < 8; ++index)
        message[static_cast<std::size_t>(index)] = static_cast<char>(state_->sequence >> (56 - 8 * index));
    message += plain;
    ++state_->sequence;
    sealed = state_->prefix;
    // For 100 plain bytes the packet is 168: prefix at 0, nonce at 20, and from 44 the 8 + 100
    // sealed bytes and the 16-byte tag.
    sealed.resize(udpOverhead + plain.size());
    unsigned char* nonce = bytesOf(sealed, udpPrefixSize);
    randombytes_buf(nonce, udpNonceSize);
    unsigned long long length = 0;
    // The prefix travels unencrypted but is authenticated as additional data, so changing it makes
    // opening fail.
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytesOf(sealed, udpPrefixSize + udpNonceSize), &length, bytesOf(message),
                                               message.size(), bytesOf(state_->prefix), udpPrefixSize, nullptr, nonce,
                                               state_->key.data());
    sodium_memzero(&message[0], message.size());
    return true;
}

// Keeps the secret itself, since a packet with a new salt needs a new key derivation.
struct UdpOpener::State {
    Secret secret;
    Wiped<32> key;
    std::array<unsigned char, saltSize> keySalt{};
    bool hasKey = false;
};

UdpOpener::UdpOpener(const Secret& secret) : state_(std::make_unique<State>()) {
    state_->secret = secret;
}

UdpOpener::~UdpOpener() = default;

bool isSealedUdpPacket(const std::string& payload) {
    return payload.size() >= udpOverhead && payload.compare(0, udpMagic.size(), udpMagic) == 0;
}

bool UdpOpener::open(const std::string& sealed, OpenedPacket& packet) {
    // The prefix test guarantees at least 68 bytes, so the offsets below are in range and message
    // holds at least the 8 sequence bytes.
    if (!ready() || !isSealedUdpPacket(sealed)) return false;
    const unsigned char* salt = bytesOf(sealed, udpMagic.size());
    // The key depends only on the secret and the salt, so it is reused while the salt repeats.
    // Packets of two transfers arriving alternately derive a key each time.
    if (!state_->hasKey || std::memcmp(salt, state_->keySalt.data(), saltSize) != 0) {
        udpKey(state_->secret, salt, state_->key.data());
        std::memcpy(state_->keySalt.data(), salt, saltSize);
        state_->hasKey = true;
    }
    const std::size_t cipherStart = udpPrefixSize + udpNonceSize;
    std::string message(sealed.size() - cipherStart - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    // On failure packet is left as the caller passed it, because it is filled only after the tag
    // has been verified.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytesOf(message), &length, nullptr, bytesOf(sealed, cipherStart),
                                                   sealed.size() - cipherStart, bytesOf(sealed), udpPrefixSize,
                                                   bytesOf(sealed, udpPrefixSize), state_->key.data()) != 0)
        return false;
    std::memcpy(packet.salt.data(), salt, saltSize);
    packet.sequence = 0;
    // Reverses the sealer's byte order: final bytes 1 and 2 give 1 * 256 + 2 = 258. The unsigned
    // cast keeps bytes above 127 from sign-extending over the higher bits. Order and repeats are
    // not judged here; the caller receives the number.
    for (std::size_t index = 0; index < 8; ++index)
        packet.sequence = packet.sequence << 8 | static_cast<unsigned char>(message[index]);
    packet.plain.assign(message, 8, std::string::npos);
    return true;
}

} // namespace lumoUtils::tool
