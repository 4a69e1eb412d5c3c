// SPDX-License-Identifier: MIT
// Differential test of the TCP packet receive: TcpSocket::receivePacket and the reference reader (real recv() calls
// of 256 bytes, the receive steps written out literally) read the same byte streams over two loopback connections
// and must give the same results and payloads, read for read, to the end of each stream and once more after it.
// Bytes a reader keeps for later (surplus of a completed chunk, or bytes it took from the system early) show in
// what its later reads return, so they are compared as well: every stream goes on after the interesting spot.
#include "lumoTestSupport.hpp"
#include "peer.hpp"
#include "referenceReader.hpp"
#include "unreadBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

constexpr std::size_t chunkSize = 256;

enum class Ending { CLOSE, RESET };

struct Stream {
    std::string name;
    std::string bytes;
    Ending ending;
};

// Payload bytes that differ from their neighbours, so a payload cut at the wrong offset does not compare equal.
std::string pattern(std::size_t size, unsigned salt = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + salt * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string header(std::uint32_t length, char marker = '|') {
    std::string bytes(1, marker);
    for (const int shift : {24, 16, 8, 0})
        bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes;
}

// A frame of exactly `total` bytes on the wire.
std::string frameOfSize(std::size_t total, unsigned salt = 0) {
    return peer::frameBytes(pattern(total - 6, salt));
}

// Appends a filler frame so that the next byte of `bytes` lands `before` bytes ahead of a chunk boundary (0: on it).
void alignBefore(std::string& bytes, std::size_t before, unsigned salt) {
    std::size_t filler = (2 * chunkSize - before - bytes.size() % chunkSize) % chunkSize;
    if (filler < 6) filler += chunkSize;
    bytes += frameOfSize(filler, salt);
}

std::vector<Stream> makeStreams() {
    std::vector<Stream> streams;
    const auto add = [&](std::string name, std::string bytes, Ending ending) {
        streams.push_back({std::move(name), std::move(bytes), ending});
    };
    add("ValidFrames",
        peer::frameBytes("first") + peer::frameBytes("") + peer::frameBytes(pattern(300)) + peer::frameBytes("last"),
        Ending::CLOSE);
    {
        std::string bytes;
        for (int i = 0; i < 30; ++i)
            bytes += peer::frameBytes("p" + std::to_string(i));
        add("ManyFramesInOneChunk", bytes, Ending::CLOSE);
    }
    {
        // Frame ends and headers at all kinds of offsets inside chunks.
        std::mt19937 sizes(7);
        std::string bytes;
        for (unsigned i = 0; i < 40; ++i)
            bytes += peer::frameBytes(pattern(sizes() % 700, i));
        add("MixedSizes", bytes, Ending::CLOSE);
    }
    // Bytes that came with a completed frame are the next frame, whatever their first byte.
    add("WrongMarkerAfterCompleteFrame", peer::frameBytes("a") + header(1, 'Q') + "z|" + peer::frameBytes("after"),
        Ending::CLOSE);
    {
        // A frame that begins a fresh chunk with nothing pending has its marker checked: the whole chunk is dropped
        // (with the frame that starts inside it), and the next chunk starts clean. The short last chunk too.
        std::string bytes = frameOfSize(chunkSize);
        bytes += "G" + pattern(99) + frameOfSize(156, 1);
        bytes += peer::frameBytes("kept");
        alignBefore(bytes, 0, 2);
        bytes += "short garbage";
        add("WrongMarkerInFreshChunk", bytes, Ending::CLOSE);
    }
    add("FramesEndInsideChunks",
        peer::frameBytes(pattern(300)) + peer::frameBytes(pattern(100, 1)) + peer::frameBytes(pattern(1000, 2)) +
            peer::frameBytes("x"),
        Ending::CLOSE);
    {
        // Headers cut by a chunk boundary after each of their first four bytes.
        std::string bytes;
        for (unsigned cut = 1; cut <= 4; ++cut) {
            alignBefore(bytes, cut, cut);
            bytes += peer::frameBytes("split" + std::to_string(cut));
        }
        add("SplitHeaders", bytes, Ending::CLOSE);
    }
    // Frames larger than any staging area the library might use, followed inside the last chunk by an unchecked
    // wrong marker, and on a chunk boundary by a checked one.
    add("LargeFrameThenUncheckedMarker",
        peer::frameBytes(pattern(100000)) + header(1, 'Q') + "z|" + peer::frameBytes("tail"), Ending::CLOSE);
    add("LargeFrameThenFreshChunk", frameOfSize(400 * chunkSize) + "G" + pattern(255) + peer::frameBytes("after"),
        Ending::CLOSE);
    {
        // Large frames of assorted sizes, each followed by a frame with a wrong marker: whether that one lands in
        // the surplus of the completing chunk (taken unchecked) or begins a fresh chunk (dropped with its chunk)
        // depends on exactly where the chunks of the large frame were cut.
        std::mt19937 sizes(11);
        std::string bytes;
        for (unsigned i = 0; i < 12; ++i) {
            bytes += peer::frameBytes(pattern(16384 + sizes() % 200000, i));
            bytes += header(1, 'Q') + "z|" + peer::frameBytes("after" + std::to_string(i));
        }
        add("LargeFramesOfAssortedSizes", bytes, Ending::CLOSE);
    }
    add("WrongEndMarker", peer::frameBytes("xy").substr(0, 7) + "#" + peer::frameBytes("next"), Ending::CLOSE);
    add("GarbageFirst", "hello", Ending::CLOSE);
    add("NothingThenClose", "", Ending::CLOSE);
    add("CloseMidFrame", peer::frameBytes("done") + peer::frameBytes(pattern(500)).substr(0, 100), Ending::CLOSE);
    add("CloseMidHeader", peer::frameBytes("done") + std::string("|\0\0", 3), Ending::CLOSE);
    add("DeclaredLengthBeyondStream", header(1000000) + pattern(500), Ending::CLOSE);
    add("ResetMidFrame", peer::frameBytes("done") + peer::frameBytes(pattern(500)).substr(0, 300), Ending::RESET);
    add("ResetAfterFrames", peer::frameBytes("one") + peer::frameBytes("two"), Ending::RESET);
    return streams;
}

struct Read {
    LumoError result;
    std::string payload;
    bool operator==(const Read& other) const { return result == other.result && payload == other.payload; }
};

std::string describe(const std::vector<Read>& reads) {
    std::ostringstream text;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (i == 40) {
            text << "\n  ... " << reads.size() - i << " more";
            break;
        }
        const Read& read = reads[i];
        text << "\n  " << lumoErrorName(read.result);
        if (read.result == SUCCESS) text << " " << read.payload.size() << " bytes";
        if (read.payload.size() <= 16) text << " \"" << read.payload << "\"";
    }
    return text.str();
}

// Reads until a failure other than UNKNOWN (the stream has ended), then once more. Every read starts from the same
// payload text, so an output changed by a failed read shows; the one output object is reused (with the storage an
// earlier packet left in it), as a receive loop would.
template <typename Receive> std::vector<Read> readToEnd(Receive receive) {
    std::vector<Read> reads;
    std::string payload;
    for (int i = 0; i < 1000; ++i) {
        payload = "untouched";
        const LumoError result = receive(payload);
        reads.push_back({result, payload});
        if (result == SUCCESS || result == UNKNOWN) continue;
        payload = "untouched";
        reads.push_back({receive(payload), payload});
        break;
    }
    return reads;
}

// Two loopback connections fed the same bytes: one read by a TcpSocket, one by the reference reader.
class TwoConnections {
public:
    bool open() {
        std::uint16_t libraryPort = 0;
        std::uint16_t referencePort = 0;
        libraryListener_ = peer::tcpListen(libraryPort);
        referenceListener_ = peer::tcpListen(referencePort);
        if (libraryListener_ == peer::none || referenceListener_ == peer::none) return false;
        if (library.connect(peer::loopback(), libraryPort, 2000) != SUCCESS) return false;
        libraryWriter_ = peer::tcpAccept(libraryListener_);
        referenceEnd_ = peer::tcpConnect(referencePort);
        referenceWriter_ = peer::tcpAccept(referenceListener_);
        if (libraryWriter_ == peer::none || referenceEnd_ == peer::none || referenceWriter_ == peer::none) return false;
        // Each piece leaves at once, not held back until the previous one is acknowledged.
        peer::setNoDelay(libraryWriter_);
        peer::setNoDelay(referenceWriter_);
        reference.reset(new reference::PacketReader(referenceEnd_));
        librarySocket_ = fuzz::findTcpSocket(library.getLocalPort());
        return true;
    }
    // Whether the library's unread bytes can be watched here (not on Windows, where pauses stand in).
    bool watched() const { return librarySocket_ >= 0; }
    // Waits (bounded) until both readers have taken `written` bytes from the system; where the library's socket
    // cannot be watched, a pause stands in for its part.
    void waitUntilRead(std::uint64_t written) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const auto unread = [&] {
            return reference->bytesRead() < written || (librarySocket_ >= 0 && fuzz::unreadBytes(librarySocket_) > 0);
        };
        while (unread() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (librarySocket_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool write(const std::string& bytes) {
        return peer::sendAll(libraryWriter_, bytes) && peer::sendAll(referenceWriter_, bytes);
    }
    void end(Ending ending) {
        for (peer::Handle* writer : {&libraryWriter_, &referenceWriter_}) {
            if (ending == Ending::RESET)
                peer::abortiveClose(*writer);
            else
                peer::close(*writer);
            *writer = peer::none;
        }
    }
    // The library's reads, bounded: a receive still blocked after 20 s is ended by closing the socket.
    std::vector<Read> readLibrary() {
        std::vector<Read> reads;
        // The string and the vector form in turn: they share the reader but not the hand-over of the payload.
        std::vector<std::uint8_t> bytes;
        int call = 0;
        const auto receive = [&](std::string& payload) {
            if (call++ % 2 == 0) return library.receivePacket(payload);
            bytes.assign(payload.begin(), payload.end());
            const LumoError result = library.receivePacket(bytes);
            payload.assign(bytes.begin(), bytes.end());
            return result;
        };
        const bool inTime = peer::finishesWithin(
            20000, [&] { reads = readToEnd(receive); }, [&] { library.close(); });
        EXPECT_TRUE(inTime) << "the library's receivePacket did not return";
        return reads;
    }
    std::vector<Read> readReference() {
        return readToEnd([&](std::string& payload) { return reference->receivePacket(payload); });
    }
    ~TwoConnections() {
        library.close();
        for (const peer::Handle handle :
             {libraryWriter_, referenceWriter_, referenceEnd_, libraryListener_, referenceListener_})
            peer::close(handle);
    }

    TcpSocket library;
    std::unique_ptr<reference::PacketReader> reference;

private:
    peer::Handle libraryListener_ = peer::none;
    peer::Handle referenceListener_ = peer::none;
    peer::Handle libraryWriter_ = peer::none;
    peer::Handle referenceWriter_ = peer::none;
    peer::Handle referenceEnd_ = peer::none;
    std::int64_t librarySocket_ = -1;
};

void expectSameReads(const std::vector<Read>& library, const std::vector<Read>& reference) {
    EXPECT_TRUE(library == reference) << "library:" << describe(library) << "\nreference:" << describe(reference);
}

TEST(ReceiveDifferential, WholeStreams) {
    for (const Stream& stream : makeStreams()) {
        SCOPED_TRACE(stream.name);
        TwoConnections connections;
        ASSERT_TRUE(connections.open());
        ASSERT_TRUE(connections.write(stream.bytes));
        connections.end(stream.ending);
        const std::vector<Read> reference = connections.readReference();
        expectSameReads(connections.readLibrary(), reference);
    }
}

std::uint32_t seedForThisRun() {
    if (const char* fixed = std::getenv("LUMO_DIFFERENTIAL_SEED")) return static_cast<std::uint32_t>(std::atoll(fixed));
    return std::random_device{}();
}

// Cut points: a few at random, and more where needed so that no piece is larger than 16 KiB (a piece then reaches
// the reader in one segment, so chunk boundaries follow the cuts rather than the system's segmentation).
std::vector<std::string> randomPieces(const std::string& bytes, std::mt19937& random) {
    std::vector<std::size_t> cuts;
    if (bytes.size() > 1) {
        const int count = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i)
            cuts.push_back(1 + random() % (bytes.size() - 1));
    }
    for (std::size_t at = 16384; at < bytes.size(); at += 16384)
        cuts.push_back(at - random() % 4096);
    cuts.push_back(0);
    cuts.push_back(bytes.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::string> pieces;
    for (std::size_t i = 1; i < cuts.size(); ++i)
        pieces.push_back(bytes.substr(cuts[i - 1], cuts[i] - cuts[i - 1]));
    return pieces;
}

std::string describeCuts(const std::vector<std::string>& pieces) {
    std::ostringstream text;
    text << "piece sizes:";
    for (const std::string& piece : pieces)
        text << " " << piece.size();
    return text.str();
}

// The same streams cut at random points, the pieces sent with short pauses while both readers read. The writer
// waits until both readers have taken each piece from the system before it sends the next, so that each piece
// reaches both readers on its own and both see the same chunk boundaries.
TEST(ReceiveDifferential, StreamsSplitAtRandomPoints) {
    const std::uint32_t seed = seedForThisRun();
    SCOPED_TRACE("LUMO_DIFFERENTIAL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Eight rounds where each piece is handed over as soon as it was read, three where it takes a pause.
    int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        for (const Stream& stream : makeStreams()) {
            const std::vector<std::string> pieces = randomPieces(stream.bytes, random);
            SCOPED_TRACE(stream.name + ", round " + std::to_string(round) + ", " + describeCuts(pieces));
            TwoConnections connections;
            ASSERT_TRUE(connections.open());
            if (!connections.watched()) rounds = 3;
            const std::uint32_t pauseSeed = random();
            std::vector<Read> reference;
            std::thread referenceReader([&] { reference = connections.readReference(); });
            std::thread writer([&] {
                std::mt19937 pauses(pauseSeed);
                std::uint64_t written = 0;
                for (const std::string& piece : pieces) {
                    if (!connections.write(piece)) break;
                    written += piece.size();
                    connections.waitUntilRead(written);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 4));
                }
                connections.end(stream.ending);
            });
            const std::vector<Read> library = connections.readLibrary();
            writer.join();
            referenceReader.join();
            expectSameReads(library, reference);
        }
    }
}

} // namespace
