// SPDX-License-Identifier: MIT
// The sealed channel's two ends and the UDP gate driven directly, without sockets: every packet that does not come
// from the other end of this very handshake or transfer, as it was sent and in its place, is refused; and a secret
// file is read only in its one exact form.
#include "secretChannel.hpp"
#include "toolRunner.hpp"
#include "udpGate.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

using lumoUtils::tool::Secret;
using lumoUtils::tool::SecretChannel;
using lumoUtils::tool::UdpGate;
using lumoUtils::tool::UdpSealer;
using lumoUtils::tool::UdpTransfer;
using lumoUtils::tool::UdpVerdict;

// Fills every byte with one value, so two calls with the same fill give equal secrets and two
// fills give different ones. The tests use 0x33 for the shared secret and 0x44 for a foreign one.
Secret makeSecret(std::uint8_t fill) {
    std::array<std::uint8_t, lumoUtils::tool::secretSize> bytes{};
    bytes.fill(fill);
    Secret secret;
    secret.assign(bytes);
    return secret;
}

// Toggles the lowest bit of one byte in its own copy, so the caller's packet stays usable. The
// position wraps at the packet's size: 40 in a packet of 32 bytes changes byte 8. The packet must
// not be empty, since the remainder by zero is undefined.
std::string flipped(std::string packet, std::size_t at) {
    packet[at % packet.size()] = static_cast<char>(packet[at % packet.size()] ^ 0x01);
    return packet;
}

// Skips its tests in a build without encryption and gives each test a new `secret`, because
// googletest builds a new fixture for every test.
class SealedChannel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumoUtils::tool::encryptionAvailable()) GTEST_SKIP() << lumoUtils::tool::noEncryptionMessage;
    }
    // Runs the handshake between a client of `clientSecret` and a server of `serverSecret` as far as it goes;
    // true when both ends finished it.
    static bool shake(SecretChannel& client, SecretChannel& server) {
        std::string challenge;
        std::string proof;
        std::string reply;
        std::string error;
        // The handshake takes four steps, each fed by the one before: hello to challenge,
        // challenge to proof, proof to reply, reply to the client's last check. The && stops at
        // the first refusal, so false does not tell which end refused.
        return server.challenge(client.hello(), challenge) && client.answerChallenge(challenge, proof, error) &&
               server.checkClient(proof, reply) && client.checkServer(reply, error);
    }

    Secret secret = makeSecret(0x33);
};

TEST_F(SealedChannel, NothingIsSealedOrOpenedBeforeTheHandshake) {
    // The channel holds a secret but has shaken hands with nobody, so the secret alone must not be
    // enough to seal or open.
    SecretChannel channel(secret);
    std::string out;
    EXPECT_FALSE(channel.seal("READY", out));
    EXPECT_FALSE(channel.open(std::string(64, 'x'), out));
}

TEST_F(SealedChannel, AServerTakesOnlyASealedHelloAsTheFirstPacket) {
    SecretChannel client(secret);
    const std::string hello = client.hello();
    // The near misses are one byte too short, one byte too long, and one of the right length whose
    // first 12 characters, a whole version line, are replaced by those of another version.
    const std::vector<std::string> hellos{"", "LUMO-FILE 1\nname=x\n", hello.substr(0, hello.size() - 1), hello + "x",
                                          "LUMO-FILE 3\n" + hello.substr(12)};
    for (const std::string& packet : hellos) {
        // A new server for each packet, so that no refusal can be the after-effect of an earlier
        // one. The trace prints the size because a hello may hold unprintable bytes.
        SecretChannel server(secret);
        std::string reply;
        EXPECT_FALSE(server.challenge(packet, reply)) << packet.size();
    }
}

TEST_F(SealedChannel, AClientSaysWhyTheServerDidNotChallengeIt) {
    // An answer that begins with ERROR passes the server's own words on without that prefix.
    // Anything else that is no challenge gets one common reason, even when its first line is right
    // and only the rest is too short.
    const std::vector<std::pair<std::string, std::string>> answers{
        {"ERROR the server takes no secret", "the server takes no secret"},
        {"READY", "the server does not speak LUMO-FILE 2"},
        {"LUMO-FILE 2\nshort", "the server does not speak LUMO-FILE 2"},
    };
    for (const auto& [answer, reason] : answers) {
        // The client says hello first, as in a real handshake; the hello itself goes nowhere
        // because the answers are made up here.
        SecretChannel client(secret);
        (void)client.hello();
        std::string proof;
        std::string error;
        EXPECT_FALSE(client.answerChallenge(answer, proof, error));
        EXPECT_EQ(error, reason);
    }
}

// Each end proves the secret: an end of another secret, or a proof altered on the way, ends the handshake.
TEST_F(SealedChannel, AnEndWithoutTheSecretOrAnAlteredProofFailsTheHandshake) {
    {
        SecretChannel client(makeSecret(0x44));
        SecretChannel server(secret);
        EXPECT_FALSE(shake(client, server)) << "a client of another secret got through";
    }
    // The altered byte moves through the proof, from its first byte to both sides of a 32-byte
    // boundary and beyond, so a check that covers only part of the proof would let one of them
    // through.
    for (std::size_t at : {0u, 31u, 32u, 55u}) {
        SecretChannel client(secret);
        SecretChannel server(secret);
        std::string challenge;
        std::string proof;
        std::string error;
        ASSERT_TRUE(server.challenge(client.hello(), challenge));
        ASSERT_TRUE(client.answerChallenge(challenge, proof, error));
        std::string reply;
        EXPECT_FALSE(server.checkClient(flipped(proof, at), reply)) << "client proof altered at " << at;
        // Cut at the front, the proof is one byte short and all its bytes are shifted. It goes to
        // the server that has just refused the altered one.
        EXPECT_FALSE(server.checkClient(proof.substr(1), reply));
    }
    // The server's reply checked by a client that holds another secret, and an altered or short reply.
    const std::vector<std::function<std::string(const std::string&)>> alter{
        [](const std::string& reply) { return flipped(reply, 0); },
        [](const std::string& reply) { return flipped(reply, 40); },
        [](const std::string& reply) { return reply.substr(0, reply.size() - 1); },
        // Short enough that reading a whole proof from it would run past its end (which ASan reports).
        [](const std::string& reply) { return reply.substr(0, 40); },
        [](const std::string&) { return std::string("ERROR authentication failed"); },
    };
    for (const auto& change : alter) {
        // Both ends hold the same secret and the server accepts the proof, so the changed reply is
        // the only reason left for `checkServer` to fail.
        SecretChannel client(secret);
        SecretChannel server(secret);
        std::string challenge;
        std::string proof;
        std::string reply;
        std::string error;
        ASSERT_TRUE(server.challenge(client.hello(), challenge));
        ASSERT_TRUE(client.answerChallenge(challenge, proof, error));
        ASSERT_TRUE(server.checkClient(proof, reply));
        EXPECT_FALSE(client.checkServer(change(reply), error));
        // The reason must be filled in whatever was wrong with the reply, even where the reply
        // carries no message of its own.
        EXPECT_FALSE(error.empty());
    }
}

// After the handshake each message opens once, in order, unaltered, and only at the other end of its own connection.
TEST_F(SealedChannel, MessagesOpenOnlyOnceInOrderUnalteredAndAtTheOtherEnd) {
    // The first and the last byte are altered in turn, so the check must cover the message from
    // end to end. The cut and the empty message must be refused without reading past their end.
    const std::vector<std::function<std::string(const std::string&)>> alter{
        [](const std::string& sealed) { return flipped(sealed, 0); },
        [](const std::string& sealed) { return flipped(sealed, sealed.size() - 1); },
        [](const std::string& sealed) { return sealed.substr(0, 16); },
        [](const std::string&) { return std::string(); },
    };
    // Each change gets a newly shaken pair, so the message it alters is the first one that server
    // sees and the order of messages cannot be the reason for the refusal.
    for (const auto& change : alter) {
        SecretChannel client(secret);
        SecretChannel server(secret);
        ASSERT_TRUE(shake(client, server));
        std::string sealed;
        std::string plain;
        ASSERT_TRUE(client.seal("LUMO-FILE 1\nname=a\n", sealed));
        EXPECT_FALSE(server.open(change(sealed), plain)) << "an altered message opened";
    }
    SecretChannel client(secret);
    SecretChannel server(secret);
    ASSERT_TRUE(shake(client, server));
    // The second pair uses the same secret. Its refusal of `first` below therefore shows that a
    // message is bound to its connection and not just to the secret.
    SecretChannel otherClient(secret);
    SecretChannel otherServer(secret);
    ASSERT_TRUE(shake(otherClient, otherServer));
    std::string first;
    std::string second;
    std::string plain;
    ASSERT_TRUE(client.seal("first", first));
    ASSERT_TRUE(client.seal("second", second));
    // The two directions must differ: if both ends sealed alike, a message sent back to its sender
    // would open there.
    EXPECT_FALSE(client.open(first, plain)) << "an end opened its own message";
    EXPECT_FALSE(otherServer.open(first, plain)) << "a message of another connection opened";
    // The refusals above happened at other ends, so this server has opened nothing yet and `first`
    // is still its next message.
    ASSERT_TRUE(server.open(first, plain));
    EXPECT_EQ(plain, "first");
    EXPECT_FALSE(server.open(first, plain)) << "a replayed message opened";

    // A new pair is needed because the server above has already opened a message and refused a
    // repeat. Here the first thing the server sees is the second message sealed.
    SecretChannel late(secret);
    SecretChannel lateServer(secret);
    ASSERT_TRUE(shake(late, lateServer));
    std::string one;
    std::string two;
    ASSERT_TRUE(late.seal("one", one));
    ASSERT_TRUE(late.seal("two", two));
    EXPECT_FALSE(lateServer.open(two, plain)) << "a message opened before the one sealed before it";
}

// A secret file holds exactly 64 hexadecimal digits, then at most one line feed; the digits are the bytes in order.
TEST_F(SealedChannel, ASecretFileHoldsSixtyFourDigitsAndAtMostALineFeed) {
    std::string digits;
    // Index 0 gives "0f", index 1 gives "1e", index 15 gives "f0", and index 16 starts again: 32
    // pairs, 64 digits. The two digits of a pair always differ, so a loader that swapped them
    // would be caught by the byte comparison below.
    for (int index = 0; index < 32; ++index)
        digits += "0123456789abcdef"[index % 16] + std::string(1, "fedcba9876543210"[index % 16]);
    std::string upper = digits;
    // The cast to unsigned char is needed because `toupper` is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Several refused contents are 64 characters long (63 digits and a line feed, 62 digits and
    // "zz", a blank and 63 digits), so checking the length alone would not do.
    const struct {
        std::string content;
        bool taken;
    } cases[] = {
        {digits + "\n", true},
        {digits, true},
        {upper + "\n", true},
        {digits.substr(1) + "\n", false},
        {digits + "0", false},
        {digits + "\n\n", false},
        {digits + "\r\n", false},
        {digits.substr(0, 62) + "zz", false},
        {" " + digits.substr(1), false},
        {"", false},
    };
    toolTest::TempFolder folder;
    const std::string path = folder.path("secret");
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.content);
        toolTest::writeFile(path, entry.content);
        // The mode is set for every case because a secret file that others can read is refused for
        // its mode, which would hide the reason this test looks for.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        Secret loaded;
        std::string error;
        EXPECT_EQ(loaded.load(path, error), entry.taken) << error;
        if (!entry.taken) {
            EXPECT_NE(error.find("does not hold 64 hexadecimal digits"), std::string::npos) << error;
            continue;
        }
        // Byte `index` comes from the digits at 2 * index and the one after: index 1 reads "1e",
        // which is 30. The digits in lower case serve for the upper case file too, since both
        // spell the same bytes.
        for (std::size_t index = 0; index < lumoUtils::tool::secretSize; ++index)
            EXPECT_EQ(loaded.data()[index], std::stoul(digits.substr(2 * index, 2), nullptr, 16)) << index;
    }
    // The path names the folder itself, so loading must fail on the kind of file before its
    // content matters.
    Secret folderSecret;
    std::string error;
    EXPECT_FALSE(folderSecret.load(folder.path(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Takes over the skip and the shared secret, and adds short forms of sealing and admitting for
// tests that look only at the verdict and at the state of the transfer.
class SealedUdpGate : public SealedChannel {
protected:
    std::string seal(UdpSealer& sealer, const std::string& plain) {
        std::string sealed;
        EXPECT_TRUE(sealer.seal(plain, sealed));
        return sealed;
    }
    UdpVerdict admit(UdpGate& gate, const std::string& packet, UdpTransfer& transfer) {
        std::string plain;
        return gate.admit(packet, transfer, plain);
    }
};

TEST_F(SealedUdpGate, PacketsOfAnotherSecretAlteredOrPlainAreToldApart) {
    UdpGate gate(secret);
    UdpSealer other(makeSecret(0x44));
    UdpSealer own(secret);
    const std::string good = seal(own, "LUMO-FILE 1\n");
    UdpTransfer transfer;
    EXPECT_EQ(admit(gate, seal(other, "LUMO-FILE 1\n"), transfer), UdpVerdict::FORGED);
    EXPECT_EQ(admit(gate, flipped(good, 30), transfer), UdpVerdict::FORGED);
    EXPECT_EQ(admit(gate, flipped(good, good.size() - 1), transfer), UdpVerdict::FORGED);
    EXPECT_EQ(admit(gate, "LUMO-FILE 1\nname=x\n", transfer), UdpVerdict::PLAIN);
    // Cut to 40 characters, even a genuine sealed packet counts as plain and not as forged: the
    // verdict separates what cannot be a sealed packet from what fails its check.
    EXPECT_EQ(admit(gate, good.substr(0, 40), transfer), UdpVerdict::PLAIN);
    EXPECT_FALSE(transfer.active);
    // The genuine packet still starts a transfer after altered copies of it were refused, so a
    // forged packet does not use up the place of the real one.
    EXPECT_EQ(admit(gate, good, transfer), UdpVerdict::STARTED);
}

TEST_F(SealedUdpGate, ATransferRunsInSequenceAndEndsAtAGapOrARepeat) {
    // The first round skips a packet (0, then 2), the second repeats one (0, then 0). Both must
    // end the transfer in the same way.
    for (const bool repeat : {false, true}) {
        UdpGate gate(secret);
        UdpSealer sealer(secret);
        const std::string first = seal(sealer, "0");
        const std::string second = seal(sealer, "1");
        const std::string third = seal(sealer, "2");
        UdpTransfer transfer;
        // The packet is genuine but not the first of its transfer, so it can start nothing. The
        // refusal leaves no trace either: the first packet is still accepted right after it.
        EXPECT_EQ(admit(gate, second, transfer), UdpVerdict::REPLAYED) << "a transfer began without its first packet";
        EXPECT_EQ(admit(gate, first, transfer), UdpVerdict::STARTED);
        EXPECT_EQ(admit(gate, repeat ? first : third, transfer), UdpVerdict::OUT_OF_SEQUENCE);
        EXPECT_FALSE(transfer.active);
        // This packet would have been the next in order had the transfer gone on. With the
        // transfer ended, neither it nor the first packet can revive it.
        EXPECT_EQ(admit(gate, second, transfer), UdpVerdict::REPLAYED) << "an ended transfer went on";
        EXPECT_EQ(admit(gate, first, transfer), UdpVerdict::REPLAYED) << "an ended transfer began again";
    }
}

// The gate remembers the salts of the last 4,096 transfers: the newest are refused as replays however many came,
// and only the oldest is forgotten to make room.
TEST_F(SealedUdpGate, TheNewestSaltsAreRememberedWhenTheMemoryIsFull) {
    UdpGate gate(secret);
    std::vector<std::string> starts;
    // The loop runs once more than the memory has places: with 4,096 places it makes transfers 0
    // to 4,096, and the last one pushes out the salt of transfer 0.
    for (std::size_t index = 0; index <= UdpGate::saltMemory; ++index) {
        // A new sealer for each round starts a transfer of its own with its own salt. The transfer
        // object is new as well, so only the gate can carry memory from one round to the next.
        UdpSealer sealer(secret);
        starts.push_back(seal(sealer, "LUMO-FILE 1\n"));
        UdpTransfer transfer;
        ASSERT_EQ(admit(gate, starts.back(), transfer), UdpVerdict::STARTED) << index;
    }
    // The two newest and transfer 1, the oldest still remembered, mark both ends of what the gate
    // must hold.
    for (const std::size_t index : {starts.size() - 1, starts.size() - 2, std::size_t{1}}) {
        UdpTransfer transfer;
        EXPECT_EQ(admit(gate, starts[index], transfer), UdpVerdict::REPLAYED) << "transfer " << index;
    }
    UdpTransfer transfer;
    // This has to come last: admitting transfer 0 again stores its salt anew, which takes the
    // place of transfer 1 and would spoil the check above.
    EXPECT_EQ(admit(gate, starts[0], transfer), UdpVerdict::STARTED) << "the oldest salt was not the one forgotten";
}

} // namespace
