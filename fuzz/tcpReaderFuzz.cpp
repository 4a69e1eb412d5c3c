// SPDX-License-Identifier: MIT
// Fuzz target: the TCP packet reader. A raw loopback peer writes an arbitrary byte stream, in pieces cut where the
// input says, each piece once the library has read the one before, then closes or resets the connection.
// receivePacket is called until it fails with anything but UNKNOWN, and its results and payloads must be those of
// a reference reader that follows the reader's steps one by one: chunks of at most 256 bytes, the start marker
// checked only on a frame that begins in a fresh chunk with nothing pending, surplus bytes kept for the next call.
#include "fuzzInput.hpp"
#include "peer.hpp"
#include "unreadBytes.hpp"

#include <lumoUtils/sockets.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumoUtils::LumoError;
using lumoUtils::NOT_CONNECTED;
using lumoUtils::NOT_READY;
using lumoUtils::SUCCESS;
using lumoUtils::UNKNOWN;

constexpr std::size_t chunkSize = 256;
constexpr std::size_t maxStream = 16 * 1024; // one loopback segment, so a piece arrives whole

using Results = std::vector<std::pair<LumoError, std::string>>;

// The reader's steps, on chunks known in advance: each piece of the stream is read as 256-byte chunks and a rest.
class ReferenceReader {
public:
    ReferenceReader(const std::vector<std::string>& pieces, LumoError end) : end_(end) {
        for (const auto& piece : pieces) {
            for (std::size_t at = 0; at < piece.size(); at += chunkSize)
                chunks_.push_back(piece.substr(at, chunkSize));
        }
    }

    LumoError receive(std::string& payload) {
        std::string working = pending_;
        bool examinePending = !pending_.empty();
        for (;;) {
            if (!examinePending) {
                if (chunks_.empty()) return end_;
                std::string chunk = std::move(chunks_.front());
                chunks_.pop_front();
                if (working.empty()) {
                    if (static_cast<unsigned char>(chunk[0]) != 0x7C) return UNKNOWN;
                    working = std::move(chunk);
                } else {
                    working += chunk;
                }
            }
            examinePending = false;
            if (working.size() < 5) continue;
            const auto* p = reinterpret_cast<const unsigned char*>(working.data());
            const std::uint64_t length = (std::uint64_t{p[1]} << 24) | (std::uint64_t{p[2]} << 16) |
                                         (std::uint64_t{p[3]} << 8) | std::uint64_t{p[4]};
            if (working.size() < length + 6) continue;
            payload = working.substr(5, length);
            pending_ = working.substr(length + 6);
            return SUCCESS;
        }
    }

private:
    std::deque<std::string> chunks_;
    std::string pending_;
    LumoError end_;
};

template <typename Receive> Results readAll(Receive receive, std::size_t streamSize) {
    Results results;
    // Every call consumes a chunk or a frame of at least 6 bytes, so this bound is never the one that stops it.
    for (std::size_t call = 0; call <= streamSize + 2; ++call) {
        std::string payload = "untouched";
        const LumoError result = receive(payload);
        results.emplace_back(result, result == SUCCESS ? payload : std::string());
        if (result != SUCCESS && result != UNKNOWN) break;
    }
    return results;
}

// Waits until the library has read everything sent so far (bounded; a reader that stops reading shows up as a
// mismatch with the reference, not as a hang here).
void waitUntilRead(std::int64_t socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (fuzz::unreadBytes(socket) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::vector<std::string> cut(const std::string& stream, std::vector<std::size_t> points) {
    std::sort(points.begin(), points.end());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (const std::size_t point : points) {
        if (point > start) pieces.push_back(stream.substr(start, point - start));
        start = std::max(start, point);
    }
    if (start < stream.size()) pieces.push_back(stream.substr(start));
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint16_t listenPort = 0;
    static const peer::Handle listener = peer::tcpListen(listenPort);
    fuzz::require(listener != peer::none, "the peer can listen on loopback");

    fuzz::Input input(data, size);
    const std::uint8_t settings = input.byte();
    const bool reset = (settings & 1) != 0;
    std::vector<std::size_t> points(input.choose(8));
    for (auto& point : points)
        point = input.u16();
    const std::string stream = input.bytes(maxStream);
    for (auto& point : points)
        point %= stream.size() + 1;

    lumoUtils::sockets::TcpSocket socket;
    fuzz::require(socket.connect(peer::loopback(), listenPort, 2000) == SUCCESS, "the library connects");
    const peer::Handle remote = peer::tcpAccept(listener);
    fuzz::require(remote != peer::none, "the peer accepts");
    peer::setNoDelay(remote);
    const std::int64_t watched = fuzz::findTcpSocket(socket.getLocalPort());
    const std::vector<std::string> pieces = watched >= 0 ? cut(stream, points) : cut(stream, {});
    // Unread bytes may be thrown away by a reset, so without the wait for the reader only an orderly close is used.
    const bool resetNow = reset && watched >= 0;

    std::thread writer([&] {
        for (const auto& piece : pieces) {
            peer::sendAll(remote, piece);
            if (watched >= 0) waitUntilRead(watched);
        }
        if (resetNow) {
            peer::abortiveClose(remote);
        } else {
            peer::close(remote);
        }
    });
    const Results actual = readAll([&](std::string& payload) { return socket.receivePacket(payload); }, stream.size());
    writer.join();
    socket.close();

    ReferenceReader reference(pieces, resetNow ? NOT_READY : NOT_CONNECTED);
    const Results expected = readAll([&](std::string& payload) { return reference.receive(payload); }, stream.size());
    if (resetNow && peer::resetMayLookLikeClose() && !actual.empty() && actual.back().first == NOT_CONNECTED) {
        // Wine reports a reset as an orderly close; everything before it must still agree.
        fuzz::require(Results(actual.begin(), actual.end() - 1) == Results(expected.begin(), expected.end() - 1),
                      "the library reads what the reference reads");
        return 0;
    }
    fuzz::require(actual == expected, "the library reads what the reference reads");
    return 0;
}
