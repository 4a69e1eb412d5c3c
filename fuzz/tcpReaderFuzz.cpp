// SPDX-License-Identifier: MIT
// Fuzz target: the TCP packet reader. Raw loopback peers write an arbitrary byte stream to two readers at once, the
// library and the reference reader of the socket tests (the receive's steps written out literally: real recv calls
// of at most 256 bytes, the start marker checked only on a frame that begins in a fresh chunk with nothing pending,
// surplus bytes kept for the next call). The stream goes in pieces cut where the input says, each piece once both
// readers have read the one before, then both connections are closed or reset. Each reader is called until it
// fails with anything but UNKNOWN, and both must give the same results and payloads. When the input asks for it,
// the library receives through an EventLoop instead: its callback's calls must be the reference's results up to
// and with the first failure, which ends the loop.
#include "fuzzInput.hpp"
#include "peer.hpp"
#include "referenceReader.hpp"
#include "unreadBytes.hpp"

#include <lumoUtils/sockets.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::UNKNOWN;

constexpr std::size_t maxStream = 16 * 1024; // one loopback segment, so a piece arrives whole

using Results = std::vector<std::pair<LumoError, std::string>>;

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

// Set once a receive loop has ended: the library then reads no more, and only the reference is waited for.
std::atomic<bool> loopEnded{false};

// Waits until both readers have read everything sent so far (bounded; a reader that stops reading shows up as a
// mismatch, not as a hang here).
void waitUntilRead(std::int64_t socket, const reference::PacketReader& reference, std::uint64_t sent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (((!loopEnded && fuzz::unreadBytes(socket) > 0) || reference.bytesRead() < sent) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// The library's results through an event loop: its callback's calls, up to and with the one that ends the loop.
// Empty when the loop cannot take the socket (a system without one).
Results readThroughLoop(lumoUtils::sockets::TcpSocket& socket) {
    static lumoUtils::sockets::EventLoop loop(2);
    std::mutex mutex;
    std::condition_variable ended;
    Results results;
    bool done = false;
    const LumoError started = socket.receiveCallback(
        [&](std::vector<std::uint8_t> payload, lumoUtils::sockets::TcpSocket*, LumoError result) {
            const std::lock_guard<std::mutex> lock(mutex);
            results.emplace_back(result,
                                 result == SUCCESS ? std::string(payload.begin(), payload.end()) : std::string());
            if (result != SUCCESS) {
                loopEnded = true;
                done = true;
                ended.notify_all();
            }
        },
        loop);
    if (started != SUCCESS) return {};
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
        // A loop that never ends is a finding below; close() makes it end, so the callback outlives nothing here.
        lock.unlock();
        socket.close();
        lock.lock();
        ended.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        fuzz::require(done, "closing the socket ends its loop");
    }
    return results;
}

// The reference's results as a receive loop would pass them on: up to and with the first failure.
Results untilFirstFailure(Results results) {
    const auto failure =
        std::find_if(results.begin(), results.end(), [](const auto& result) { return result.first != SUCCESS; });
    if (failure != results.end()) results.erase(failure + 1, results.end());
    return results;
}

// A connected pair of plain sockets: the writing end and the reading end of the reference's stream.
struct PlainPair {
    peer::Handle writer = peer::none;
    peer::Handle reader = peer::none;
};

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
    const bool throughLoop = (settings & 2) != 0;
    loopEnded = false;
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
    PlainPair plain;
    plain.reader = peer::tcpConnect(listenPort);
    plain.writer = peer::tcpAccept(listener);
    fuzz::require(plain.reader != peer::none && plain.writer != peer::none, "the reference connects");
    peer::setNoDelay(remote);
    peer::setNoDelay(plain.writer);
    const std::int64_t watched = fuzz::findTcpSocket(socket.getLocalPort());
    const std::vector<std::string> pieces = watched >= 0 ? cut(stream, points) : cut(stream, {});
    // Unread bytes may be thrown away by a reset, so without the wait for the readers only an orderly close is used.
    const bool resetNow = reset && watched >= 0;
    reference::PacketReader reference(plain.reader);

    std::thread writer([&] {
        std::uint64_t sent = 0;
        for (const auto& piece : pieces) {
            peer::sendAll(remote, piece);
            peer::sendAll(plain.writer, piece);
            sent += piece.size();
            if (watched >= 0) waitUntilRead(watched, reference, sent);
        }
        for (const peer::Handle end : {remote, plain.writer}) {
            if (resetNow) {
                peer::abortiveClose(end);
            } else {
                peer::close(end);
            }
        }
    });
    Results expected;
    std::thread referenceReader([&] {
        expected = readAll([&](std::string& payload) { return reference.receivePacket(payload); }, stream.size());
    });
    Results actual;
    if (throughLoop) actual = readThroughLoop(socket);
    const bool looped = !actual.empty();
    if (!looped) actual = readAll([&](std::string& payload) { return socket.receivePacket(payload); }, stream.size());
    referenceReader.join();
    writer.join();
    socket.close();
    peer::close(plain.reader);

    if (looped) {
        fuzz::require(actual == untilFirstFailure(expected), "the event loop passes on what the reference reads");
    } else {
        fuzz::require(actual == expected, "the library reads what the reference reads");
    }
    return 0;
}
