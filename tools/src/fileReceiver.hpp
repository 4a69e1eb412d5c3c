// SPDX-License-Identifier: MIT
// The receiving end of the file transfer protocol (see transferProtocol.hpp) for one stream of packets: one TCP
// connection, or one UDP sender.
//
// Interface, for the server and for anyone who drives it directly (tests, fuzz targets):
//   FileReceiver receiver(folder, replace);
//   for each packet payload, in arrival order:
//       if (auto report = receiver.takePacket(payload)) { answer report->answer(); log the report; }
//       else if (receiver.takeReady()) answer readyAnswer();    (with the READY step only)
//   when the stream ends:        receiver.endOfStream("connection ended in the middle of the file")
//   when inFile() and no packet came for the timeout: receiver.expire("no packet for 30 s")
// There is no socket, thread or clock inside: the caller decides when a stream ended or went quiet. Every call
// returns at most one FileReport, and each file (or each packet that should have been a header and is not one)
// gets exactly one: the answer to send over TCP. The promises, for any bytes whatsoever:
// - Only names that pass nameProblem() are written, and only inside `folder`; a refused name writes nothing.
// - Data goes to a temporary file in `folder` (named ".lumo-*.tmp") that is renamed to the announced name only
//   when the announced size was reached exactly and the CRC matches; an existing file is replaced only with
//   `replace`. Every failure removes the temporary file, and so does the destructor, so no partial file stays.
// - Memory is bounded: a data packet is refused before decoding when it announces more than dataPacketLimit bytes,
//   so nothing larger than that (plus the packet itself) is held.
// - A size above the limit, or above the free space of `folder` at that moment, is refused at the header.
// - With the READY step (TCP), the sender sends a file's data only after READY, so after any refusal at the header
//   the next packet is read as a header. Without it (UDP), after a refusal decided at the header (bad name,
//   existing file, folder not writable, size) the file's data packets are skipped by counting the bytes they
//   announce, and the next packet after them is read as a header; after an unparsable header the very next packet
//   is read as a header. A file that fails in the middle of its data is skipped so in both cases.
// Not thread-safe: one owner, or a lock around every call.
#pragma once

#include "atomicFile.hpp"
#include "transferProtocol.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lumoUtils::tool {

/// The outcome of one file.
struct FileReport {
    std::string name;       ///< As the header gave it (unsafe: print it through printable()); "?" when unreadable.
    std::uint64_t size = 0; ///< As announced.
    bool ok = false;        ///< Stored intact.
    std::string reason;     ///< Why not, when !ok.
    /// "OK" or "ERROR reason".
    std::string answer() const { return ok ? okAnswer() : errorAnswer(reason); }
};

/// What a receiver takes beyond its folder.
struct ReceiveRules {
    bool readyStep = false;    ///< Answer each accepted header with READY (TCP).
    std::uint64_t maxSize = 0; ///< The largest file taken; 0: no limit but the free space.
};

class FileReceiver {
public:
    /// Receives into `folder` (an existing folder; "" is the current one). With `replace`, existing files are
    /// replaced.
    FileReceiver(std::string folder, bool replace, ReceiveRules rules = ReceiveRules());
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;
    /// Removes the temporary file of a file in progress.
    ~FileReceiver() = default;

    /// Takes the next packet's payload. Returns the report of the file it finished or refused, if any.
    std::optional<FileReport> takePacket(const std::string& payload);
    /// The stream ended: a file in progress fails with `reason` (reported, unless it was refused already).
    std::optional<FileReport> endOfStream(const std::string& reason);
    /// The stream went quiet: as endOfStream, and the next packet is read as a header.
    std::optional<FileReport> expire(const std::string& reason) { return endOfStream(reason); }
    /// True while a file's data is expected (being stored or being skipped).
    bool inFile() const { return state_ != State::HEADER; }
    /// With the READY step: true once after each header that was accepted (READY is then the answer).
    bool takeReady() {
        const bool ready = ready_;
        ready_ = false;
        return ready;
    }
    /// File bytes stored so far, over all files.
    std::uint64_t bytesStored() const { return stored_; }

private:
    enum class State { HEADER, RECEIVING, SKIPPING };

    std::optional<FileReport> startFile(const std::string& payload);
    std::optional<FileReport> takeData(const std::string& payload);
    void skipData(const std::string& payload);
    std::optional<FileReport> finishFile();
    FileReport failFile(const std::string& reason, std::uint64_t stillToCome);
    FileReport report(bool ok, const std::string& reason) const;

    std::optional<FileReport> refuseAtHeader(const std::string& reason);

    std::string folder_;
    bool replace_;
    ReceiveRules rules_;
    bool ready_ = false;
    State state_ = State::HEADER;
    FileHeader header_;
    std::uint64_t received_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t skipRemaining_ = 0;
    std::uint64_t stored_ = 0;
    std::string decoded_;
    AtomicFile file_;
};

} // namespace lumoUtils::tool
