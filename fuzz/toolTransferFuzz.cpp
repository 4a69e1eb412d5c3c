// SPDX-License-Identifier: MIT
// Fuzz target: the lumo tool's receiving side of a file transfer, fed header and data packets directly. Headers
// with hostile names, sizes, checksums and codecs, data that is short, long, badly coded or missing, streams that
// end or go quiet anywhere. The rules, checked after every packet:
// - nothing is ever written outside the receiving folder, and inside it only files that were answered "OK", each of
//   the size it announced;
// - a partly received file exists only as the one temporary file while its data is expected, never afterwards;
// - every file gets exactly one answer ("OK", or "ERROR" with a reason), and so does every packet that should have
//   been a header and is not one.
#include "fuzzInput.hpp"
#include "scratchFiles.hpp"

#include "codec.hpp"
#include "crc32.hpp"
#include "fileReceiver.hpp"
#include "transferProtocol.hpp"

#include <filesystem>
#include <map>
#include <optional>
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

void run(fuzz::Input& input) {
    const fs::path base = fuzz::scratchFolder() / "transfer";
    fs::remove_all(base);
    const fs::path folder = base / "inside";
    fs::create_directories(folder);
    const std::uint8_t settings = input.byte();
    if (settings & 1) fuzz::writeFile((folder / "exists.txt").string(), "already here");

    Protocol protocol(folder);
    {
        FileReceiver receiver(folder.string(), (settings & 2) != 0);
        std::string content; // of the last header made here
        std::size_t sent = 0;
        Codec codec = Codec::NONE;
        for (int step = 0; step < 24 && !input.empty(); ++step) {
            std::optional<FileReport> report;
            bool ended = false;
            switch (input.choose(6)) {
            case 0:
            case 1: {
                lumoUtils::tool::FileHeader header;
                header.name = nameFrom(input);
                header.size = input.flag() ? input.u16() % 3000 : input.u32();
                codec = static_cast<Codec>(input.choose(3));
                header.codec = codec;
                content = header.size <= 3000 ? contentOf(header.size, input.byte()) : std::string();
                header.crc = input.flag() ? lumoUtils::tool::crc32(content) : input.u32();
                sent = 0;
                report = receiver.takePacket(lumoUtils::tool::buildHeader(header));
                break;
            }
            case 2: {
                const std::size_t length = input.u16() % 1600;
                const std::string slice = sent < content.size() ? content.substr(sent, length) : input.bytes(length);
                sent += slice.size();
                std::string packet;
                const Codec used = input.choose(8) == 0 ? static_cast<Codec>(input.choose(3)) : codec;
                if (lumoUtils::tool::encode(used, slice, packet) != lumoUtils::SUCCESS) packet = slice;
                report = receiver.takePacket(packet);
                break;
            }
            case 3: report = receiver.takePacket(input.text(200)); break;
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
    protocol.checkFolder(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    run(input);
    return 0;
}
