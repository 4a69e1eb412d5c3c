// SPDX-License-Identifier: MIT
// Fuzz target: the TCP packet reader. Raw loopback peers write an arbitrary byte stream to two readers at once, the
// library and the reference reader of the socket tests (the receive's steps written out literally: real recv calls
// of at most 256 bytes, the start marker checked only on a frame that begins in a fresh chunk with nothing pending,
// surplus bytes kept for the next call). The stream goes in pieces cut where the input says, each piece once both
// readers have read the one before, then both connections are closed or reset. Each reader is called until it
// fails with anything but UNKNOWN, and both must give the same results and payloads. When the input asks for it,
// the library receives through an EventLoop instead, and a second library connection given the same pieces through
// a receive loop on its own thread: the calls of each callback must be the reference's results up to and with the
// first failure, which ends the loop.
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

// Set once the receive loop of the library connection (on the event loop) or of the second one (on its own
// thread) has ended: that connection then reads no more and is not waited for.
std::atomic<bool> loopEnded{false};
std::atomic<bool> ownLoopEnded{false};

bool unread(std::int64_t socket, const std::atomic<bool>& ended) {
    return socket >= 0 && !ended && fuzz::unreadBytes(socket) > 0;
}

// Waits until every reader has read everything sent so far (bounded; a reader that stops reading shows up as a
// mismatch, not as a hang here). `second` is -1 without a second library connection.
void waitUntilRead(std::int64_t socket, std::int64_t second, const reference::PacketReader& reference,
                   std::uint64_t sent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((unread(socket, loopEnded) || unread(second, ownLoopEnded) || reference.bytesRead() < sent) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// The library's results through a receive loop, on `loop` or (null) on the socket's own thread: its callback's
// calls, up to and with the one that ends the loop, which sets `ended`. Empty when the loop cannot take the socket
// (a system without an event loop).
Results readThroughLoop(lumoUtils::sockets::TcpSocket& socket, lumoUtils::sockets::EventLoop* loop,
                        std::atomic<bool>& ended) {
    std::mutex mutex;
    std::condition_variable finished;
    Results results;
    bool done = false;
    const auto callback = [&](std::vector<std::uint8_t> payload, lumoUtils::sockets::TcpSocket*, LumoError result) {
        const std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(result, result == SUCCESS ? std::string(payload.begin(), payload.end()) : std::string());
        if (result != SUCCESS) {
            ended = true;
            done = true;
            finished.notify_all();
        }
    };
    const LumoError started = loop ? socket.receiveCallback(callback, *loop) : socket.receiveCallback(callback);
    if (started != SUCCESS) return {};
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
        // A loop that never ends is a finding below; close() makes it end, so the callback outlives nothing here.
        lock.unlock();
        socket.close();
        lock.lock();
        finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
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
    ownLoopEnded = false;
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
    lumoUtils::sockets::TcpSocket second;
    peer::Handle secondRemote = peer::none;
    std::int64_t secondWatched = -1;
    if (throughLoop) {
        fuzz::require(second.connect(peer::loopback(), listenPort, 2000) == SUCCESS, "the library connects");
        secondRemote = peer::tcpAccept(listener);
        fuzz::require(secondRemote != peer::none, "the peer accepts");
        peer::setNoDelay(secondRemote);
        secondWatched = fuzz::findTcpSocket(second.getLocalPort());
    }
    const std::int64_t watched = fuzz::findTcpSocket(socket.getLocalPort());
    const bool paced = watched >= 0 && (!throughLoop || secondWatched >= 0);
    const std::vector<std::string> pieces = paced ? cut(stream, points) : cut(stream, {});
    // Unread bytes may be thrown away by a reset, so without the wait for the readers only an orderly close is used.
    const bool resetNow = reset && paced;
    reference::PacketReader reference(plain.reader);

    std::thread writer([&] {
        std::uint64_t sent = 0;
        std::vector<peer::Handle> ends{remote, plain.writer};
        if (secondRemote != peer::none) ends.push_back(secondRemote);
        for (const auto& piece : pieces) {
            for (const peer::Handle end : ends)
                peer::sendAll(end, piece);
            sent += piece.size();
            if (paced) waitUntilRead(watched, secondWatched, reference, sent);
        }
        for (const peer::Handle end : ends) {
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
    Results ownThread;
    std::thread secondReader([&] {
        if (throughLoop) ownThread = readThroughLoop(second, nullptr, ownLoopEnded);
    });
    static lumoUtils::sockets::EventLoop loop(2);
    Results actual;
    if (throughLoop) actual = readThroughLoop(socket, &loop, loopEnded);
    const bool looped = !actual.empty();
    if (!looped) actual = readAll([&](std::string& payload) { return socket.receivePacket(payload); }, stream.size());
    secondReader.join();
    referenceReader.join();
    writer.join();
    socket.close();
    second.close();
    peer::close(plain.reader);

    if (throughLoop) {
        fuzz::require(ownThread == untilFirstFailure(expected),
                      "a receive loop on the socket's own thread passes on what the reference reads");
    }
    if (looped) {
        fuzz::require(actual == untilFirstFailure(expected), "the event loop passes on what the reference reads");
    } else {
        fuzz::require(actual == expected, "the library reads what the reference reads");
    }
    return 0;
}
