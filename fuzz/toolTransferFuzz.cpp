// SPDX-License-Identifier: MIT
// Fuzz target: the lumo tool's receiving side of a file transfer, fed header and data packets directly. Headers
// with hostile names, sizes, checksums and codecs, data that is short, long, badly coded or missing, streams that
// end or go quiet anywhere. The rules, checked after every packet:
// - nothing is ever written outside the receiving folder, and inside it only files that were answered "OK", each of
//   the size it announced;
// - a partly received file exists only as the one temporary file while its data is expected, never afterwards;
// - every file gets exactly one answer ("OK", or "ERROR" with a reason), and so does every packet that should have
//   been a header and is not one.
// With a secret (a fixed test secret; the input picks the sender's, right or wrong), the input plays a sender through
// the server's whole session: the handshake, then sealed packets it may change, replay or send in the clear. Beyond
// the rules above:
// - nothing reaches the files unless the sender proved the secret, and a wrong proof is refused and closes;
// - a changed, replayed or plain packet after the handshake closes the session, and nothing is taken after it;
// - every answer opens on the sender's side, in order, and says what the report says.
// Over UDP with a secret, the input plays several transfers through the server's gate, replaying, reordering and
// changing their packets: a changed packet never gets in, no packet gets in twice, a transfer's packets get in only in
// sequence from its first one, and what gets in reaches the receiver with the rules above.
#include "fuzzInput.hpp"
#include "scratchFiles.hpp"

#include "codec.hpp"
#include "crc32.hpp"
#include "fileReceiver.hpp"
#include "secretChannel.hpp"
#include "serverSession.hpp"
#include "transferProtocol.hpp"
#include "udpGate.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumoUtils::tool::Codec;
using lumoUtils::tool::FileReceiver;
using lumoUtils::tool::FileReport;

bool isTemporary(const std::string& name) {
    return name.rfind(".lumo-", 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::string nameFrom(fuzz::Input& input) {
    static const char* const names[] = {"a.txt",       "",           ".",   "..",  "../escape", "/absolute", "sub/file",
                                        "back\\slash", "exists.txt", "con", "nul", "a:b",       "tab\there", "zero"};
    const std::size_t pick = input.choose(sizeof names / sizeof names[0] + 2);
    if (pick < sizeof names / sizeof names[0]) {
        std::string name = names[pick];
        if (name == "zero") name = std::string("ze\0ro", 5);
        return name;
    }
    return pick == sizeof names / sizeof names[0] ? std::string(300, 'n') : input.text(12);
}

// The bytes of the file a header announced, so data packets can carry the right ones (or not).
std::string contentOf(std::uint64_t size, std::uint8_t seed) {
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(seed + i * 7 + (i >> 5));
    return content;
}

class Protocol {
public:
    enum class Expect { HEADER, RECEIVING, SKIPPING };

    explicit Protocol(const fs::path& folder) : folder_(folder) {}

    // Checks one call's report against what the stream's state allows, and the folder after it.
    void afterCall(const std::optional<FileReport>& report, bool inFile, bool endOfStream) {
        if (report) {
            fuzz::require(report->ok ? report->answer() == "OK"
                                     : report->answer().rfind("ERROR ", 0) == 0 && !report->reason.empty(),
                          "an answer is OK or ERROR with a reason");
            if (report->ok) stored_[report->name] = report->size;
        }
        switch (expect_) {
        case Expect::HEADER:
            fuzz::require(endOfStream ? !report : report || inFile,
                          "a packet read as a header is answered or starts a file");
            break;
        case Expect::RECEIVING:
            fuzz::require(inFile || report, "a file that is no longer expected was answered");
            fuzz::require(!endOfStream || report, "a stream that ends in the middle of a file fails it");
            break;
        case Expect::SKIPPING: fuzz::require(!report, "a refused file is answered once, at its refusal"); break;
        }
        if (!inFile) {
            expect_ = Expect::HEADER;
        } else if (report || expect_ == Expect::SKIPPING) {
            expect_ = Expect::SKIPPING;
        } else {
            expect_ = Expect::RECEIVING;
        }
        checkFolder(inFile);
    }

    void checkFolder(bool inFile) const {
        std::size_t beside = 0;
        for (const auto& entry : fs::directory_iterator(folder_.parent_path())) {
            (void)entry;
            ++beside;
        }
        fuzz::require(beside == 1, "nothing is written beside the receiving folder");
        std::size_t temporary = 0;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (isTemporary(name)) {
                ++temporary;
                continue;
            }
            fuzz::require(entry.is_regular_file(), "only plain files are written");
            if (name == "exists.txt" && !stored_.count(name)) continue; // there before the stream
            const auto found = stored_.find(name);
            fuzz::require(found != stored_.end(), "a file exists only after its OK");
            fuzz::require(fs::file_size(entry.path()) == found->second, "a stored file has its announced size");
        }
        fuzz::require(temporary <= (inFile ? 1u : 0u),
                      "a temporary file exists only while its file's data is expected");
    }

private:
    fs::path folder_;
    Expect expect_ = Expect::HEADER;
    std::map<std::string, std::uint64_t> stored_;
};

// What the sender knows of the file it announced last, so data packets can carry the right bytes (or not).
struct Announced {
    std::string content;
    std::size_t sent = 0;
    Codec codec = Codec::NONE;
};

// One packet of the file protocol as the input picks it: kind 0 a header, 1 data, 2 noise.
std::string makePacket(fuzz::Input& input, Announced& announced, std::size_t kind) {
    if (kind == 0) {
        lumoUtils::tool::FileHeader header;
        header.name = nameFrom(input);
        header.size = input.flag() ? input.u16() % 3000 : input.u32();
        announced.codec = static_cast<Codec>(input.choose(3));
        header.codec = announced.codec;
        announced.content = header.size <= 3000 ? contentOf(header.size, input.byte()) : std::string();
        header.crc = input.flag() ? lumoUtils::tool::crc32(announced.content) : input.u32();
        announced.sent = 0;
        return lumoUtils::tool::buildHeader(header);
    }
    if (kind == 1) {
        const std::size_t length = input.u16() % 1600;
        const std::string slice = announced.sent < announced.content.size()
                                      ? announced.content.substr(announced.sent, length)
                                      : input.bytes(length);
        announced.sent += slice.size();
        std::string packet;
        const Codec used = input.choose(8) == 0 ? static_cast<Codec>(input.choose(3)) : announced.codec;
        if (lumoUtils::tool::encode(used, slice, packet) != lumoUtils::SUCCESS) packet = slice;
        return packet;
    }
    return input.text(200);
}

lumoUtils::tool::Secret testSecret(std::uint8_t seed) {
    std::array<std::uint8_t, lumoUtils::tool::secretSize> bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(seed + index * 7);
    lumoUtils::tool::Secret secret;
    secret.assign(bytes);
    return secret;
}

void runPlain(fuzz::Input& input, const fs::path& folder, bool replace, Protocol& protocol) {
    FileReceiver receiver(folder.string(), replace);
    Announced announced;
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        std::optional<FileReport> report;
        bool ended = false;
        switch (const std::size_t choice = input.choose(6)) {
        case 0:
        case 1:
        case 2:
        case 3: report = receiver.takePacket(makePacket(input, announced, choice == 0 ? 0 : choice - 1)); break;
        case 4:
            report = receiver.endOfStream("stream ended");
            ended = true;
            break;
        case 5:
            report = receiver.expire("quiet");
            ended = true;
            break;
        }
        protocol.afterCall(report, receiver.inFile(), ended);
    }
    protocol.afterCall(receiver.endOfStream("stream ended"), receiver.inFile(), true);
}

// The handshake as the input plays it; true when the session may go on to files.
bool shakeHands(fuzz::Input& input, lumoUtils::tool::ServerSession& session, lumoUtils::tool::SecretChannel& sender,
                bool rightSecret) {
    const bool honestHello = input.choose(8) != 0;
    auto step = session.takePacket(honestHello ? sender.hello() : input.text(60));
    fuzz::require(!step.report, "no file before the handshake");
    if (step.close) {
        fuzz::require(step.reply.rfind("ERROR ", 0) == 0, "a refused hello is answered with ERROR");
        return false;
    }
    std::string proof;
    std::string error;
    const bool challenged = sender.answerChallenge(step.reply, proof, error);
    fuzz::require(challenged || !honestHello, "an honest hello gets a challenge");
    if (!challenged) proof = input.text(60);
    const bool changed = input.choose(8) == 0;
    if (changed && !proof.empty()) proof[input.choose(proof.size())] ^= static_cast<char>(1 + input.choose(255));
    step = session.takePacket(proof);
    fuzz::require(!step.report, "no file before the handshake");
    const bool valid = challenged && rightSecret && !changed;
    fuzz::require(step.close != valid, "only a valid proof is taken, and every other one closes");
    if (!valid) {
        fuzz::require(step.reply == "ERROR authentication failed", "a wrong proof is answered as such");
        return false;
    }
    fuzz::require(sender.checkServer(step.reply, error), "the server proves that it holds the secret");
    return true;
}

void runSealed(fuzz::Input& input, const fs::path& folder, bool replace, Protocol& protocol) {
    const lumoUtils::tool::Secret secret = testSecret(1);
    const bool rightSecret = input.choose(8) != 0;
    const lumoUtils::tool::Secret senderSecret =
        rightSecret ? secret : testSecret(static_cast<std::uint8_t>(2 + input.byte() % 200));
    lumoUtils::tool::ServerSession session(folder.string(), replace, lumoUtils::tool::ReceiveRules(), &secret, "peer");
    lumoUtils::tool::SecretChannel sender(senderSecret);
    if (!shakeHands(input, session, sender, rightSecret)) {
        // Whatever comes after a refusal is not taken.
        for (int step = 0; step < 4 && !input.empty(); ++step) {
            Announced announced;
            const auto ignored = session.takePacket(makePacket(input, announced, input.choose(3)));
            fuzz::require(!ignored.report && ignored.reply.empty(), "a closed session takes nothing");
        }
        protocol.checkFolder(false);
        return;
    }
    Announced announced;
    std::vector<std::string> sealedSoFar;
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        if (input.choose(10) == 0) {
            protocol.afterCall(session.endOfStream("stream ended"), session.inFile(), true);
            return;
        }
        const std::string plain = makePacket(input, announced, input.choose(3));
        std::string packet;
        sender.seal(plain, packet);
        sealedSoFar.push_back(packet);
        bool honest = true;
        switch (input.choose(12)) {
        case 0:
            if (!packet.empty()) packet[input.choose(packet.size())] ^= static_cast<char>(1 + input.choose(255));
            honest = false;
            break;
        case 1:
            packet = sealedSoFar[input.choose(sealedSoFar.size())];
            honest = packet == sealedSoFar.back();
            break;
        case 2:
            packet = plain;
            honest = false;
            break;
        default: break;
        }
        const auto taken = session.takePacket(packet);
        fuzz::require(taken.close != honest, "an honest packet is taken, and any other one closes");
        protocol.afterCall(taken.report, session.inFile(), taken.close);
        if (taken.close) {
            fuzz::require(taken.reply.empty(), "a session that failed authentication answers nothing more");
            Announced later;
            const auto ignored = session.takePacket(makePacket(input, later, 0));
            fuzz::require(!ignored.report && ignored.reply.empty(), "a closed session takes nothing");
            protocol.checkFolder(false);
            return;
        }
        if (taken.reply.empty()) continue;
        fuzz::require(taken.sealReply, "answers after the handshake are sealed");
        std::string opened;
        fuzz::require(sender.open(session.seal(taken.reply), opened) && opened == taken.reply,
                      "every answer opens on the sender's side, in order");
        fuzz::require(taken.report ? opened == taken.report->answer() : opened == "READY",
                      "the answer says what the report says");
    }
    protocol.afterCall(session.endOfStream("stream ended"), session.inFile(), true);
}

// Several transfers (each a UdpSealer: a salt, sequence numbers from 0) through one gate into one receiver, as the
// UDP server does for one sender address.
void runSealedUdp(fuzz::Input& input, const fs::path& folder, bool replace, Protocol& protocol) {
    const lumoUtils::tool::Secret secret = testSecret(1);
    lumoUtils::tool::UdpGate gate(secret);
    lumoUtils::tool::UdpTransfer transfer;
    std::vector<std::unique_ptr<lumoUtils::tool::UdpSealer>> senders;
    std::vector<std::vector<std::string>> sent; // per sender, every sealed packet in order
    std::vector<std::size_t> taken;             // per sender, how many of them got in
    std::set<std::string> admitted;
    std::size_t current = SIZE_MAX; // the sender whose transfer the gate holds
    auto receiver = std::make_unique<FileReceiver>(folder.string(), replace);
    Announced announced;
    for (int step = 0; step < 32 && !input.empty(); ++step) {
        std::string packet;
        std::size_t from = SIZE_MAX;
        std::size_t index = 0;
        bool changed = false;
        const std::size_t choice = input.choose(8);
        if (senders.empty() || choice == 0) {
            senders.push_back(std::make_unique<lumoUtils::tool::UdpSealer>(input.flag() ? secret : testSecret(9)));
            sent.emplace_back();
            taken.push_back(0);
        }
        if (choice == 1 && !sent[input.choose(senders.size())].empty()) {
            // Again, a packet sent before (a replay or a late duplicate).
            from = input.choose(senders.size());
            if (sent[from].empty()) continue;
            index = input.choose(sent[from].size());
            packet = sent[from][index];
        } else {
            from = choice == 2 ? input.choose(senders.size()) : senders.size() - 1;
            std::string plain = makePacket(input, announced, input.choose(3));
            senders[from]->seal(plain, packet);
            index = sent[from].size();
            sent[from].push_back(packet);
            if (input.choose(10) == 0) {
                packet[input.choose(packet.size())] ^= static_cast<char>(1 + input.choose(255));
                changed = true;
            }
        }
        std::string plain;
        const auto verdict = gate.admit(packet, transfer, plain);
        const bool gotIn =
            verdict == lumoUtils::tool::UdpVerdict::TAKEN || verdict == lumoUtils::tool::UdpVerdict::STARTED;
        fuzz::require(!changed || !gotIn, "a changed packet never gets in");
        if (!gotIn) {
            if (verdict == lumoUtils::tool::UdpVerdict::OUT_OF_SEQUENCE) {
                protocol.afterCall(receiver->endOfStream("out of sequence"), receiver->inFile(), true);
                current = SIZE_MAX;
            }
            continue;
        }
        fuzz::require(admitted.insert(packet).second, "no packet gets in twice");
        if (verdict == lumoUtils::tool::UdpVerdict::STARTED) {
            fuzz::require(index == 0, "a transfer starts with its first packet");
            protocol.afterCall(receiver->endOfStream("another transfer"), receiver->inFile(), true);
            current = from;
            taken[from] = 0;
        } else {
            fuzz::require(from == current && index == taken[from], "a transfer's packets get in in sequence");
        }
        ++taken[from];
        protocol.afterCall(receiver->takePacket(plain), receiver->inFile(), false);
    }
    protocol.afterCall(receiver->endOfStream("stream ended"), receiver->inFile(), true);
}

void run(fuzz::Input& input) {
    const fs::path base = fuzz::scratchFolder() / "transfer";
    fs::remove_all(base);
    const fs::path folder = base / "inside";
    fs::create_directories(folder);
    const std::uint8_t settings = input.byte();
    if (settings & 1) fuzz::writeFile((folder / "exists.txt").string(), "already here");

    Protocol protocol(folder);
    if ((settings & 4) != 0 && lumoUtils::tool::encryptionAvailable()) {
        runSealed(input, folder, (settings & 2) != 0, protocol);
    } else if ((settings & 8) != 0 && lumoUtils::tool::encryptionAvailable()) {
        runSealedUdp(input, folder, (settings & 2) != 0, protocol);
    } else {
        runPlain(input, folder, (settings & 2) != 0, protocol);
    }
    protocol.checkFolder(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    run(input);
    return 0;
}
