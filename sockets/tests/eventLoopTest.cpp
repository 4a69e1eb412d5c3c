// SPDX-License-Identifier: MIT
// What only the event loop has to get right: many sockets on few threads, receives that stop in the middle of a
// frame and go on later, and a loop that ends before its sockets.
#include "loopKind.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::EventLoop;
using lumoUtils::sockets::TcpSocket;

TEST(EventLoop, ThreadCount) {
    LUMO_REQUIRE_LOOP_KIND(LoopKind::EventLoop);
    EventLoop two(2);
    EXPECT_EQ(two.threadCount(), 2u);
    EventLoop perHardwareThread;
    EXPECT_GE(perHardwareThread.threadCount(), 1u);
    // hardware_concurrency() may return 0 when the number is unknown; then only the lower bound of
    // one thread is checked.
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware != 0) {
        EXPECT_EQ(perHardwareThread.threadCount(), hardware);
    }
}

// Accepted connections of a listener on the loop, each with its callback on the loop too, all recorded.
struct Served {
    // Guards every other member: callbacks on several loop threads and the test's own thread all
    // use them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<TcpSocket>> connections;
    // Keyed by address alone. The entries in connections keep the sockets alive while packets
    // arrive, so no address is reused and two clients never share a key.
    std::map<TcpSocket*, std::vector<std::string>> packets;
    std::map<TcpSocket*, int> inside; // callbacks of a connection running at this moment
    int overlaps = 0;
    // Successful packets over all connections, the number waitFor() compares with its target.
    std::size_t total = 0;

    // Returns at once if the count is already reached, and false if it is still short after 20
    // seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return total >= count; });
    }
};

TEST(EventLoop, ManyConnectionsKeepTheirOrderAndNeverOverlap) {
    LUMO_REQUIRE_LOOP_KIND(LoopKind::EventLoop);
    // More than one thread is needed here: with a single one, callbacks could not overlap whatever
    // the loop did.
    EventLoop loop(3);
    auto served = std::make_shared<Served>();
    const auto onPacket = [served](std::vector<std::uint8_t> payload, TcpSocket* self, LumoError result) {
        {
            // The lock ends before the sleep. Held across it, a second callback of the same
            // connection would block here and go unnoticed; this way it raises inside from 1 to 2
            // and counts as an overlap.
            const std::lock_guard<std::mutex> lock(served->mutex);
            if (++served->inside[self] > 1) ++served->overlaps;
        }
        // Long enough for another thread to come in, were the loop to let it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::lock_guard<std::mutex> lock(served->mutex);
        --served->inside[self];
        // A failed call, such as the one after a client closes, is checked for overlap but adds no
        // entry to packets, so its size stays the number of connections that delivered something.
        if (result == SUCCESS) {
            served->packets[self].emplace_back(payload.begin(), payload.end());
            ++served->total;
            served->changed.notify_all();
        }
    };
    TcpSocket server;
    ASSERT_EQ(server.listen(
                  Endpoint::loopback(0), 64, true,
                  [served, onPacket, &loop](TcpSocket* accepted, LumoError result) {
                      if (result != SUCCESS) return;
                      // Held until receiveCallback() has returned, so a first packet on another
                      // loop thread waits in onPacket until the connection is stored.
                      const std::lock_guard<std::mutex> lock(served->mutex);
                      served->connections.emplace_back(accepted);
                      EXPECT_EQ(accepted->receiveCallback(onPacket, loop), SUCCESS);
                  },
                  loop),
              SUCCESS);
    constexpr int clients = 40;
    constexpr int perClient = 50;
    std::vector<std::unique_ptr<TcpSocket>> sockets;
    for (int c = 0; c < clients; ++c) {
        sockets.push_back(std::make_unique<TcpSocket>());
        ASSERT_EQ(sockets.back()->connect(Endpoint::loopback(server.getLocalPort()), 2000), SUCCESS);
    }
    // Interleaved over the clients, several threads at once.
    std::vector<std::thread> senders;
    // Thread t writes only to clients t, t + 4, t + 8 and so on (thread 1 has 1, 5, ... 37). One
    // writer per client fixes the order in which its packets are sent.
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perClient; ++i)
                for (int c = t; c < clients; c += 4)
                    (void)sockets[static_cast<std::size_t>(c)]->writePacket(std::to_string(c) + ":" +
                                                                            std::to_string(i));
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    // 40 * 50 = 2000 packets. Write results are ignored above, so a lost packet shows here as a
    // time-out.
    ASSERT_TRUE(served->waitFor(clients * perClient));
    sockets.clear();
    server.close();
    std::vector<std::unique_ptr<TcpSocket>> connections;
    {
        // The loop's last calls (the clients closed) take the lock too: closing them happens outside it.
        const std::lock_guard<std::mutex> lock(served->mutex);
        connections.swap(served->connections);
    }
    connections.clear();
    const std::lock_guard<std::mutex> lock(served->mutex);
    EXPECT_EQ(served->overlaps, 0);
    ASSERT_EQ(served->packets.size(), static_cast<std::size_t>(clients));
    for (const auto& entry : served->packets) {
        const std::vector<std::string>& got = entry.second;
        ASSERT_EQ(got.size(), static_cast<std::size_t>(perClient));
        // Connections are not matched to clients by accept order, so the first packet names the
        // client: "17:0" gives "17", and "17:0" to "17:49" must follow in order. A packet from
        // another client breaks the prefix.
        const std::string client = got[0].substr(0, got[0].find(':'));
        for (int i = 0; i < perClient; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)], client + ":" + std::to_string(i));
    }
}

class EventLoopPieces : public TcpPair {
protected:
    void SetUp() override {
        LUMO_REQUIRE_LOOP_KIND(LoopKind::EventLoop);
        TcpPair::SetUp();
    }
};

TEST_F(EventLoopPieces, FramesArrivingInPiecesAreDeliveredWhole) {
    auto log = std::make_shared<PacketLog>();
    ASSERT_EQ(socket.receiveCallback(PacketLog::tcpRecorder(log), sharedEventLoop()), SUCCESS);
    std::string large(300000, 'x');
    // The period of 23 divides none of the usual block sizes, so a lost or repeated block shifts
    // the letters: 4096 bytes shift them by 2.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    // A header cut after its second byte, a large frame in 37 pieces, and small frames sharing pieces.
    const std::string stream = peer::frameBytes("small") + peer::frameBytes(large) + peer::frameBytes("after") +
                               peer::frameBytes(std::string(5000, 'm')) + peer::frameBytes("end");
    // Ascending offsets into stream. A frame is 5 header bytes, the payload and 1 end byte, so
    // "small" fills 0 to 10 and the large frame starts at 11: cut 13 splits its header. "after"
    // starts at 300017, so 300020 splits that header too, and the last piece holds the tail of the
    // 5000-byte frame and all of "end".
    const std::size_t cuts[] = {2, 7, 13, 4096, 4100, 70000, 140000, 300000, 300010, 300020, 301000, 305020};
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        ASSERT_TRUE(peer::sendAll(remote, stream.substr(at, cut - at)));
        at = cut;
        // Gives the loop time to read each piece separately; without the pause TCP could join them
        // and the cuts would test little.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(peer::sendAll(remote, stream.substr(at)));
    const auto calls = log->waitFor(5);
    ASSERT_EQ(calls.size(), 5u);
    const std::string expected[] = {"small", large, "after", std::string(5000, 'm'), "end"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i].result, SUCCESS);
        // Compared with == inside EXPECT_TRUE so that a failure does not print 300,000 characters.
        EXPECT_TRUE(calls[i].payload == expected[i]) << "packet " << i << " differs";
    }
}

TEST_F(EventLoopPieces, LoopDestroyedFirstLeavesTheSocketUsable) {
    auto log = std::make_shared<PacketLog>();
    {
        EventLoop loop(1);
        ASSERT_EQ(socket.receiveCallback(PacketLog::tcpRecorder(log), loop), SUCCESS);
        ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("one")));
        // "one" must be delivered before the loop ends; otherwise it could still be unread and
        // turn up in the later receive.
        ASSERT_EQ(log->waitFor(1).size(), 1u);
    }
    // No further calls, and the socket still works by itself.
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("two")));
    // Asks for a second call that must not come, so the wait runs out and the log still holds one.
    EXPECT_EQ(log->waitFor(2, 200).size(), 1u);
    std::string payload;
    // "two" was left unread in the socket, and a plain receive gets it.
    ASSERT_EQ(receive(payload), SUCCESS);
    EXPECT_EQ(payload, "two");
    // Without a loop argument this time, but with the same log: "three" becomes its second entry,
    // since "two" never went through a callback.
    ASSERT_EQ(socket.receiveCallback(PacketLog::tcpRecorder(log)), SUCCESS);
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("three")));
    const auto calls = log->waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].payload, "three");
}

} // namespace
