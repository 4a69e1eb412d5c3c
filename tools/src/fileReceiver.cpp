// SPDX-License-Identifier: MIT
#include "fileReceiver.hpp"

#include "crc32.hpp"
#include "fileIo.hpp"
#include "toolText.hpp"

#include <algorithm>
#include <filesystem>

namespace lumoUtils::tool {
namespace {

// The bytes a data packet stands for without decoding it, for skipping; a packet too short to say counts whole.
std::uint64_t announcedBytes(Codec codec, const std::string& payload) {
    std::uint64_t length = 0;
    return decodedLength(codec, payload, length) ? length : payload.size();
}

} // namespace

FileReceiver::FileReceiver(std::string folder, bool replace, ReceiveRules rules)
    : folder_(std::move(folder)), replace_(replace), rules_(rules) {
    // Ends a non-empty folder in a separator so that startFile() can simply append the name. An
    // empty folder stays empty, which makes targets relative to the current folder.
    if (!folder_.empty() && folder_.back() != '/' && folder_.back() != '\\') folder_ += '/';
}

// Each packet is read according to state_ and yields at most one report. A file moves from HEADER
// to RECEIVING and back; one that fails with data still on its way passes through SKIPPING, so
// that its remaining packets are not mistaken for headers.
std::optional<FileReport> FileReceiver::takePacket(const std::string& payload) {
    switch (state_) {
    case State::HEADER: return startFile(payload);
    case State::RECEIVING: return takeData(payload);
    case State::SKIPPING: skipData(payload); return std::nullopt;
    }
    return std::nullopt;
}

// Only a file in RECEIVING still owes a report: in HEADER nothing is under way, and in SKIPPING
// the failure was reported when skipping began. The state is reset in each case, so the next
// packet is read as a header.
std::optional<FileReport> FileReceiver::endOfStream(const std::string& reason) {
    const State was = state_;
    state_ = State::HEADER;
    skipRemaining_ = 0;
    if (was != State::RECEIVING) return std::nullopt;
    file_.discard();
    return report(false, reason);
}

std::optional<FileReport> FileReceiver::startFile(const std::string& payload) {
    std::string error;
    header_ = FileHeader{};
    if (!parseHeader(payload, header_, error)) {
        // A failed parse may leave the header partly filled, so the report gets "?" and size 0
        // instead. state_ stays HEADER and the next packet is tried as a new header.
        header_ = FileHeader{"?", 0, 0, Codec::NONE};
        return report(false, error);
    }
    received_ = 0;
    crc_ = 0;
    // Comes before the name is joined to the folder and used as a path.
    if (const std::string problem = nameProblem(header_.name); !problem.empty()) return refuseAtHeader(problem);
    if (rules_.maxSize > 0 && header_.size > rules_.maxSize)
        return refuseAtHeader("file larger than the server's limit of " + std::to_string(rules_.maxSize) + " bytes");
    std::error_code failure;
    const auto space = std::filesystem::space(folder_.empty() ? std::string(".") : folder_, failure);
    // When the free space cannot be determined the check is skipped, and a full disk shows up as a
    // write error in takeData().
    if (!failure && header_.size > space.available)
        return refuseAtHeader("not enough free space (" + std::to_string(space.available) + " bytes free)");
    const std::string target = folder_ + header_.name;
    if (!replace_ && pathExists(target))
        return refuseAtHeader("file exists (the server replaces files only with --force)");
    if (!file_.open(target, error)) return refuseAtHeader("cannot create a file: " + error);
    state_ = State::RECEIVING;
    // An empty file has no data packet to complete it, so it is finished at once. Its crc_ is
    // still 0, the CRC-32 of no bytes, and the header must agree.
    if (header_.size == 0) return finishFile();
    ready_ = rules_.readyStep;
    return std::nullopt;
}

// With readyStep set, no data is expected after a refusal and the next packet is read as a header.
// Without it, the file's whole announced size is skipped first.
std::optional<FileReport> FileReceiver::refuseAtHeader(const std::string& reason) {
    return failFile(reason, rules_.readyStep ? 0 : header_.size);
}

std::optional<FileReport> FileReceiver::takeData(const std::string& payload) {
    // Greater than zero here, because a file leaves RECEIVING as soon as received_ reaches the
    // announced size.
    const std::uint64_t remaining = header_.size - received_;
    std::uint64_t length = 0;
    if (!decodedLength(header_.codec, payload, length)) return failFile("malformed data packet", remaining);
    // Checked before decoding, so an oversized packet is never expanded in memory. The std::min
    // keeps the unsigned subtraction from wrapping: with 500000 bytes remaining and a length of
    // 2000000, nothing is left to skip.
    if (length > dataPacketLimit)
        return failFile("data packet over the 1 MiB limit", remaining - std::min(length, remaining));
    if (length == 0) return failFile("empty data packet", remaining);
    // This packet already covers everything that was announced, so nothing is left to skip.
    if (length > remaining) return failFile("data beyond the announced size", 0);
    const std::string* bytes = &payload;
    if (header_.codec != Codec::NONE) {
        // Compares the claimed length with the payload before decode() runs. From here on failures
        // pass `remaining - length`, since this packet's share has already arrived.
        if (!lengthFitsStream(header_.codec, payload, length))
            return failFile("codec failure: data too short for its length", remaining - length);
        const LumoError result = decode(header_.codec, payload, decoded_);
        if (result != SUCCESS || decoded_.size() != length)
            return failFile("codec failure (" + resultName(result) + ")", remaining - length);
        bytes = &decoded_;
    }
    std::string error;
    if (!file_.write(bytes->data(), bytes->size(), error))
        return failFile("cannot write: " + error, remaining - length);
    // Runs over the decoded bytes, so the header's CRC must be that of the file's content and not
    // of the encoded packets.
    crc_ = crc32Update(crc_, bytes->data(), bytes->size());
    received_ += length;
    stored_ += length;
    if (received_ == header_.size) return finishFile();
    return std::nullopt;
}

void FileReceiver::skipData(const std::string& payload) {
    const std::uint64_t length = announcedBytes(header_.codec, payload);
    // Stops at 0 rather than wrapping: with 100 bytes to skip, a packet of 150 ends the skipping.
    // A packet that announces 0 bytes makes no progress.
    skipRemaining_ = length >= skipRemaining_ ? 0 : skipRemaining_ - length;
    if (skipRemaining_ == 0) state_ = State::HEADER;
}

std::optional<FileReport> FileReceiver::finishFile() {
    // Set before the outcome is known, so the next packet is read as a header whichever way this
    // ends.
    state_ = State::HEADER;
    // Compared before commit(), so data that does not match never takes the target's name.
    if (crc_ != header_.crc) {
        file_.discard();
        return report(false, "CRC mismatch (header " + crc32Hex(header_.crc) + ", data " + crc32Hex(crc_) + ")");
    }
    std::string error;
    // startFile() has already looked for an existing target, but one can appear while the data
    // arrives.
    if (!file_.commit(replace_, error)) {
        return report(false, error == "exists" ? "file exists (the server replaces files only with --force)"
                                               : "cannot store: " + error);
    }
    return report(true, std::string());
}

// Drops the partial file and reports at once, while `stillToCome` tells skipData() how many
// decoded bytes to let pass before the next header.
FileReport FileReceiver::failFile(const std::string& reason, std::uint64_t stillToCome) {
    file_.discard();
    skipRemaining_ = stillToCome;
    state_ = stillToCome > 0 ? State::SKIPPING : State::HEADER;
    return report(false, reason);
}

FileReport FileReceiver::report(bool ok, const std::string& reason) const {
    return FileReport{header_.name, header_.size, ok, reason};
}

} // namespace lumoUtils::tool
