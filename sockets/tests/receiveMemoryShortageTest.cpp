// SPDX-License-Identifier: MIT
// A receive loop whose packet cannot get its memory (allocations above a size made to fail): the loop's thread does
// not let the std::bad_alloc escape, reports OUT_OF_MEMORY once with an empty payload, and ends. TCP and UDP, on the
// socket's own thread and on an event loop.
#include "allocationWatch.hpp"
#include "loopKind.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::size_t, LumoError>> seen; // payload size, result

    void add(std::size_t size, LumoError result) {
        const std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(size, result);
        changed.notify_all();
    }
    std::vector<std::pair<std::size_t, LumoError>> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
        return seen;
    }
};

// Lifts the refusal however the test ends.
struct RefusedAbove {
    explicit RefusedAbove(std::size_t bytes) { allocationWatch::refuseAbove = bytes; }
    ~RefusedAbove() { allocationWatch::refuseAbove = 0; }
};

// Whether the library's allocations come through this program's operator new (a Windows DLL has its own): a UDP
// socket's first receive makes its batch storage, several datagrams' worth.
bool libraryAllocationsVisible() {
    UdpSocket socket;
    UdpSocket sender;
    if (socket.bind(Endpoint::loopback(0)) != SUCCESS || sender.bind(Endpoint::loopback(0)) != SUCCESS) return false;
    if (sender.writePacket(socket.getLocalEndpoint(), std::string("probe")) != SUCCESS) return false;
    std::string payload;
    Endpoint from;
    return allocationWatch::largestDuring([&] { (void)socket.receivePacket(payload, from); }) >= 32768;
}

class ReceiveMemoryShortage : public LoopKindTest {
protected:
    void SetUp() override {
        LoopKindTest::SetUp();
        if (IsSkipped()) return;
        if (!libraryAllocationsVisible()) GTEST_SKIP() << "the library's allocations are not visible here";
    }
};

TEST_P(ReceiveMemoryShortage, TcpLoopReportsOutOfMemoryOnceAndEnds) {
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    TcpSocket socket;
    ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
    const peer::Handle remote = peer::tcpAccept(listener);
    ASSERT_NE(remote, peer::none);
    Calls calls;
    ASSERT_EQ(startReceiving(GetParam(), socket,
                             [&calls](std::vector<std::uint8_t> payload, TcpSocket*, LumoError result) {
                                 calls.add(payload.size(), result);
                             }),
              SUCCESS);
    // A first packet, so the loop's own storage is in place before memory runs short.
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("first")));
    ASSERT_EQ(calls.waitFor(1).size(), 1u);
    const std::string large = peer::frameBytes(std::string(300000, 'L'));
    {
        const RefusedAbove shortage(100000);
        ASSERT_TRUE(peer::sendAll(remote, large));
        const auto seen = calls.waitFor(2);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], std::make_pair(std::size_t{0}, OUT_OF_MEMORY));
    }
    // The loop has ended: a later packet is not delivered.
    (void)peer::sendAll(remote, peer::frameBytes("later"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.waitFor(3).size(), 2u);
    socket.close();
    peer::close(remote);
    peer::close(listener);
}

TEST_P(ReceiveMemoryShortage, UdpLoopReportsOutOfMemoryOnceAndEnds) {
    UdpSocket socket;
    ASSERT_EQ(socket.bind(Endpoint::loopback(0)), SUCCESS);
    socket.setMaxPacketSize(1u << 20);
    UdpSocket sender;
    ASSERT_EQ(sender.bind(Endpoint::loopback(0)), SUCCESS);
    Calls calls;
    ASSERT_EQ(startReceiving(GetParam(), socket,
                             [&calls](std::vector<std::uint8_t> payload, std::string, std::uint16_t, LumoError result) {
                                 calls.add(payload.size(), result);
                             }),
              SUCCESS);
    ASSERT_EQ(sender.writePacket(socket.getLocalEndpoint(), std::string("first")), SUCCESS);
    ASSERT_EQ(calls.waitFor(1).size(), 1u);
    const std::string large(80000, 'L');
    {
        const RefusedAbove shortage(50000);
        ASSERT_EQ(sender.writePacket(socket.getLocalEndpoint(), large), SUCCESS);
        const auto seen = calls.waitFor(2);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], std::make_pair(std::size_t{0}, OUT_OF_MEMORY));
    }
    ASSERT_EQ(sender.writePacket(socket.getLocalEndpoint(), std::string("later")), SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.waitFor(3).size(), 2u);
    socket.close();
}

LUMO_BOTH_LOOP_KINDS(ReceiveMemoryShortage);

} // namespace
