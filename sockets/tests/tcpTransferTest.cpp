// SPDX-License-Identifier: MIT
// TcpSocket stream and packet transfer against a plain peer: exact bytes on the wire, crafted incoming streams.
#include "allocationWatch.hpp"
#include "lumoTestSupport.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

using TcpSend = TcpPair;

// A packet is the marker 0x7C, a four-byte length with the highest byte first, the payload and the
// marker again. That is six bytes more than the payload, so "abc" takes 9. write() sends its bytes
// without any frame.
TEST_F(TcpSend, ExactBytesOnTheWire) {
    const std::string abc = "abc";
    const std::vector<std::uint8_t> vectorPayload(300, 0x41);
    // The explicit length 3 keeps the zero byte and the "b" behind it; built from the literal
    // alone, the string would end after "a".
    const std::string withZeros("a\0b", 3);
    ASSERT_EQ(socket.writePacket(abc), SUCCESS);
    // The literal is split after \x03 because a, b and c are hex digits and would be read as part
    // of the escape. The length 9 is given because the header contains zero bytes.
    EXPECT_EQ(peer::receiveExactly(remote, 9), std::string("\x7C\0\0\0\x03"
                                                           "abc\x7C",
                                                           9));
    ASSERT_EQ(socket.writePacket(vectorPayload), SUCCESS);
    // All 306 bytes (5 + 300 + 1) are read although the header alone is compared, so that the next
    // check starts at a new frame. The length 300 is 0x012C, hence the bytes 01 2C.
    const std::string header = peer::receiveExactly(remote, 306).substr(0, 5);
    EXPECT_EQ(header, std::string("\x7C\0\0\x01\x2C", 5));
    ASSERT_EQ(socket.writePacket("", 0), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 6), std::string("\x7C\0\0\0\0\x7C", 6));
    ASSERT_EQ(socket.write(withZeros), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 3), withZeros);
    ASSERT_EQ(socket.write(std::vector<std::uint8_t>{1, 2}), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 2), std::string("\x01\x02", 2));
    socket << std::string("op");
    EXPECT_EQ(peer::receiveExactly(remote, 8), peer::frameBytes("op"));
}

TEST_F(TcpSend, ZeroByteWriteIsNotConnectedAndOversizedPacketIsRefused) {
    // A raw write of nothing reports NOT_CONNECTED even on a live connection, while an empty
    // packet succeeds because its frame still has six bytes to send.
    EXPECT_EQ(socket.write("", 0), NOT_CONNECTED);
    EXPECT_EQ(socket.write(std::string()), NOT_CONNECTED);
    // The length field cannot represent 2^32 bytes; the data is never read.
    const char byte = 'x';
    EXPECT_EQ(socket.writePacket(&byte, 0x100000000ull), WRONG_PARAMETERS);
    // The refusal must come before anything is sent: a header already on the wire would leave the
    // peer waiting for a payload.
    EXPECT_FALSE(peer::readable(remote, 50));
}

TEST_F(TcpSend, LargePayloadGoesOutWhole) {
    std::string payload(3 << 20, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a chunk
    // that is lost or out of place shows up unless it is off by a multiple of 256.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    std::string received;
    // The peer has to read while writePacket() runs. With nobody reading, 3 MiB could fill the
    // socket buffers and block the writer.
    std::thread reader([&] { received = peer::receiveExactly(remote, payload.size() + 6, 10000); });
    EXPECT_EQ(socket.writePacket(payload), SUCCESS);
    reader.join();
    EXPECT_EQ(received, peer::frameBytes(payload));
}

TEST_F(TcpSend, SendingToAClosedPeerFailsWithoutEndingTheProcess) {
    peer::abortiveClose(remote);
    remote = peer::none;
    LumoError result = SUCCESS;
    // The first writes may succeed, because the system can accept data before it has seen the
    // reset. The loop goes on until one fails, at most 100 times.
    for (int i = 0; i < 100 && result == SUCCESS; ++i) {
        result = socket.write(std::string(1024, 'x'));
        if (result == SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(result, SUCCESS);
}

// An inactive and a listening object must both answer NOT_READY in every form of the calls, and a
// refused receive must leave the caller's old content in place.
TEST(TcpTransfer, EveryTransferNeedsAConnection) {
    TcpSocket inactive;
    TcpSocket listening;
    ASSERT_NE(peer::listenOnFreePort(listening, 4, true, [](TcpSocket* s, LumoError) { delete s; }), 0);
    for (TcpSocket* socket : {&inactive, &listening}) {
        std::string text = "unchanged";
        std::vector<std::uint8_t> bytes{9};
        EXPECT_EQ(socket->write("x"), NOT_READY);
        EXPECT_EQ(socket->write("x", 1), NOT_READY);
        EXPECT_EQ(socket->write(bytes), NOT_READY);
        EXPECT_EQ(socket->writePacket("x"), NOT_READY);
        EXPECT_EQ(socket->writePacket(bytes), NOT_READY);
        EXPECT_EQ(socket->receivePacket(text), NOT_READY);
        EXPECT_EQ(socket->receivePacket(bytes), NOT_READY);
        EXPECT_EQ(text, "unchanged");
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{9});
    }
}

// A crafted incoming stream: pieces sent one by one with pauses (so they arrive as separate reads), and the
// results expected from consecutive receivePacket calls.
struct StreamCase {
    // Also becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> pieces;
    // One entry per receive. The string counts for SUCCESS alone; for another result the test
    // expects the output to be untouched.
    std::vector<std::pair<LumoError, std::string>> expected;
};

// GoogleTest finds this function by argument lookup and prints the case's name in place of its raw
// bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class TcpReceiveStream : public TcpPair, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TcpReceiveStream, DeliversExactlyThePackets) {
    const StreamCase& c = GetParam();
    // Sends from a second thread so that receives are already waiting when pieces arrive. The
    // pause before each piece makes it likely that the pieces are read separately.
    std::thread writer([&] {
        for (const std::string& piece : c.pieces) {
            pause();
            peer::sendAll(remote, piece);
        }
    });
    for (const auto& step : c.expected) {
        std::string payload = "before";
        const LumoError result = receive(payload);
        EXPECT_EQ(result, step.first);
        // The payload starts as "before", so a failed receive that clears or partly fills the
        // output is caught.
        EXPECT_EQ(payload, result == SUCCESS ? step.second : "before");
    }
    writer.join();
}

// Its frame has 1006 bytes. FrameInPieces cuts it into 1, 3, 500 and 502, so the first two cuts
// fall inside the five-byte header and the third inside the payload.
const std::string big(1000, 'q');

// Only the start of a fresh read is checked for the marker. In FreshChunkWithoutMarker the seven
// stray bytes cost one UNKNOWN and the next frame is read normally. WrongEndMarkerIsAccepted
// replaces the last of the eight bytes of the "xy" frame by '#', and the packet is still
// delivered.
INSTANTIATE_TEST_SUITE_P(
    Streams, TcpReceiveStream,
    ::testing::Values(
        StreamCase{"TwoFramesInOneSegment",
                   {peer::frameBytes("first") + peer::frameBytes("second")},
                   {{SUCCESS, "first"}, {SUCCESS, "second"}}},
        StreamCase{"EmptyPayload", {peer::frameBytes("")}, {{SUCCESS, ""}}},
        StreamCase{"FrameInPieces",
                   {peer::frameBytes(big).substr(0, 1), peer::frameBytes(big).substr(1, 3),
                    peer::frameBytes(big).substr(4, 500), peer::frameBytes(big).substr(504)},
                   {{SUCCESS, big}}},
        StreamCase{"WrongEndMarkerIsAccepted", {peer::frameBytes("xy").substr(0, 7) + "#"}, {{SUCCESS, "xy"}}},
        StreamCase{"FreshChunkWithoutMarker",
                   {peer::frameBytes("ok"), "garbage", peer::frameBytes("next")},
                   {{SUCCESS, "ok"}, {UNKNOWN, ""}, {SUCCESS, "next"}}},
        // Bytes that came with a completed frame are taken as the next frame without a marker check.
        StreamCase{"SurplusIsNotChecked",
                   {peer::frameBytes("a") + std::string("Q\0\0\0\x01zQ", 7)},
                   {{SUCCESS, "a"}, {SUCCESS, "z"}}},
        StreamCase{"SurplusHeaderCompletedLater",
                   {peer::frameBytes("a") + peer::frameBytes("bcd").substr(0, 3), peer::frameBytes("bcd").substr(3)},
                   {{SUCCESS, "a"}, {SUCCESS, "bcd"}}},
        StreamCase{"BinaryPayload",
                   {peer::frameBytes(std::string("\0\x7C\xFF\0", 4))},
                   {{SUCCESS, std::string("\0\x7C\xFF\0", 4)}}}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

using TcpReceive = TcpPair;

TEST_F(TcpReceive, VectorFormAndStreamOperator) {
    peer::sendAll(remote, peer::frameBytes("vec") + peer::frameBytes("op"));
    // Starts with a byte in it, which shows that the payload replaces the content instead of being
    // appended.
    std::vector<std::uint8_t> bytes{1};
    EXPECT_EQ(receive(bytes), SUCCESS);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'v', 'e', 'c'}));
    std::string text;
    socket >> text;
    EXPECT_EQ(text, "op");
}

TEST_F(TcpReceive, PeerCloseWhileWaitingIsNotConnectedAndKeepsTheStatus) {
    std::thread closer([&] {
        pause();
        // Six of the thirteen bytes: the whole header and the first payload byte. The close then
        // comes in the middle of a packet.
        peer::sendAll(remote, peer::frameBytes("partial").substr(0, 6));
        pause();
        peer::close(remote);
        // Marks the handle as closed, so that TearDown() does not close the same one again.
        remote = peer::none;
    });
    std::string payload = "kept";
    EXPECT_EQ(receive(payload), NOT_CONNECTED);
    closer.join();
    EXPECT_EQ(payload, "kept");
    // Still Connected: a further receive reports the closed peer again rather than NOT_READY.
    EXPECT_EQ(receive(payload), NOT_CONNECTED);
}

TEST_F(TcpReceive, PeerResetIsNotReady) {
    std::thread resetter([&] {
        pause();
        peer::abortiveClose(remote);
        remote = peer::none;
    });
    std::string payload = "kept";
    const LumoError result = receive(payload);
    resetter.join();
    // Keeps the result in the test report, where it can be seen even if the test passes by the
    // early return below.
    RecordProperty("result", lumoErrorName(result));
    if (peer::resetMayLookLikeClose() && result == NOT_CONNECTED) return; // Wine reports the reset as a close
    EXPECT_EQ(result, NOT_READY);
    EXPECT_EQ(payload, "kept");
}

TEST_F(TcpReceive, FailureLeavesKeptBytesAlone) {
    // "one" completes with the start of "two" kept; the receive that then fails leaves the output alone.
    peer::sendAll(remote, peer::frameBytes("one") + peer::frameBytes("two").substr(0, 4));
    std::string payload;
    ASSERT_EQ(receive(payload), SUCCESS);
    EXPECT_EQ(payload, "one");
    std::thread closer([&] {
        pause();
        peer::close(remote);
        remote = peer::none;
    });
    EXPECT_EQ(receive(payload), NOT_CONNECTED);
    closer.join();
    EXPECT_EQ(payload, "one");
}

TEST_F(TcpReceive, AnnouncedLengthCostsMemoryOnlyAsItsBytesArrive) {
    // A header announcing almost 16 MiB and a few bytes of it: an idle peer must not pin megabytes per
    // connection. The whole packet before it shows that the library's allocations are visible here at all.
    const std::string whole(100000, 'w');
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes(whole)));
    std::string payload;
    // This is the control measurement: a watch that sees the library must find at least one block
    // as large as the 100000-byte payload.
    const std::size_t visible = allocationWatch::largestDuring([&] { EXPECT_EQ(receive(payload), SUCCESS); });
    EXPECT_EQ(payload, whole);

    const std::uint32_t announced = 16000000;
    std::string started = "|";
    // Writes the length with the highest byte first: 16000000 is 0x00F42400, so 00 F4 24 00 follow
    // the marker '|', which is 0x7C.
    for (const int shift : {24, 16, 8, 0})
        started += static_cast<char>((announced >> shift) & 0xFF);
    ASSERT_TRUE(peer::sendAll(remote, started + std::string(100, 's')));
    // Closing after 100 payload bytes ends the receive. Bytes already sent are delivered before
    // the close is seen, so the announced length is still read.
    peer::close(remote);
    remote = peer::none;
    const std::size_t largest = allocationWatch::largestDuring([&] { EXPECT_EQ(receive(payload), NOT_CONNECTED); });
    if (visible < whole.size()) GTEST_SKIP() << "the library's allocations are not visible here";
    // The limit of 1 MiB lies far above the 100 bytes that came and far below the 16000000
    // announced.
    EXPECT_LT(largest, std::size_t(1) << 20);
}

TEST_F(TcpReceive, HugePacketsStorageIsGivenBackAfterIt) {
    // Two 32 MiB packets into one string, then a small one: afterwards the object must not pin tens of megabytes
    // (its own storage, or the caller's old payload it swapped out) until it is destroyed.
    const std::string huge(32 << 20, 'h');
    // Taken after huge exists, so the test's own 32 MiB copy does not count in the difference
    // below.
    const std::int64_t before = allocationWatch::liveBytes();
    std::thread writer([&] {
        EXPECT_TRUE(peer::sendAll(remote, peer::frameBytes(huge) + peer::frameBytes(huge) + peer::frameBytes("small")));
    });
    {
        // This string lives in its own block so that its 32 MiB are gone before the count. What
        // remains is then held by the socket.
        std::string payload;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(receive(payload, 20000), SUCCESS);
            ASSERT_EQ(payload.size(), huge.size());
        }
    }
    // The writer's joined frames are temporaries of more than 64 MiB. They must be freed before
    // live bytes are counted.
    writer.join();
    std::string payload;
    ASSERT_EQ(receive(payload), SUCCESS);
    EXPECT_EQ(payload, "small");
    const std::int64_t held = allocationWatch::liveBytes() - before;
    if (allocationWatch::liveBytes() == 0) GTEST_SKIP() << "the library's allocations are not visible here";
    EXPECT_LT(held, std::int64_t(4) << 20);
}

TEST_F(TcpReceive, CloseFromAnotherThreadEndsABlockedReceive) {
    LumoError result = SUCCESS;
    std::string payload = "kept";
    // Calls receivePacket() directly because the fixture's receive() would close the socket itself
    // after its time limit. The result is read after join(), when the receiver no longer writes
    // it.
    std::thread receiver([&] { result = socket.receivePacket(payload); });
    pause();
    socket.close();
    receiver.join();
    EXPECT_NE(result, SUCCESS);
    EXPECT_EQ(payload, "kept");
}

TEST(TcpTransfer, PacketsBetweenTwoLibrarySockets) {
    TcpSocket* accepted = nullptr;
    std::mutex mutex;
    std::condition_variable arrived;
    // Declared after the mutex, the condition variable and the pointer that its callback uses, so
    // it is destroyed before them.
    TcpSocket server;
    const std::uint16_t port = peer::listenOnFreePort(server, 4, false, [&](TcpSocket* socket, LumoError) {
        std::lock_guard<std::mutex> lock(mutex);
        accepted = socket;
        arrived.notify_all();
    });
    ASSERT_NE(port, 0);
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting on the pointer instead of the notification alone covers a callback that ran
        // before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return accepted != nullptr; }));
    }
    // The callback handed over a raw pointer; from here the test owns the accepted object and
    // deletes it on every way out.
    std::unique_ptr<TcpSocket> owned(accepted);
    // The sizes change how many length bytes are in use: 255 fits in the lowest, 256 is 0x0100 and
    // needs the second, 100000 is 0x0186A0 and needs the third.
    const std::vector<std::string> payloads = {"", "x", std::string(255, 'a'), std::string(256, 'b'),
                                               std::string(100000, 'c')};
    // Sending runs beside the receives, so a large packet that fills the buffers can be drained.
    // The packets may also arrive joined, and must still come out one by one in order.
    std::thread sender([&] {
        for (const std::string& payload : payloads)
            EXPECT_EQ(client.writePacket(payload), SUCCESS);
    });
    for (const std::string& expected : payloads) {
        std::string payload;
        ASSERT_TRUE(peer::finishesWithin(
            5000, [&] { EXPECT_EQ(owned->receivePacket(payload), SUCCESS); }, [&] { owned->close(); }));
        EXPECT_EQ(payload.size(), expected.size());
        EXPECT_EQ(payload, expected);
    }
    sender.join();
}

} // namespace
