// SPDX-License-Identifier: MIT
// The callback entries in their remaining forms: the UDP receive loop that reports each sender as an endpoint, of
// either family, on its own thread and on an event loop, and the listen on a bare port onto an event loop.
#include "connectionLog.hpp"
#include "loopKind.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Endpoint>> calls;

    UdpSocket::EndpointPacketCallback recorder() {
        return [this](std::vector<std::uint8_t> payload, Endpoint sender, LumoError result) {
            const std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(result == SUCCESS ? std::string(payload.begin(), payload.end()) : "error", sender);
            changed.notify_all();
        };
    }
    std::vector<std::pair<std::string, Endpoint>> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= count; });
        return calls;
    }
};

using EndpointCallback = LoopKindTest;

// Each packet comes with the endpoint it came from, in the socket's own family, in order; an empty callback is
// refused before anything starts.
TEST_P(EndpointCallback, GivesEachPacketWithItsSendersEndpoint) {
    for (const AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        SCOPED_TRACE(family == AddressFamily::IPv4 ? "IPv4" : "IPv6");
        UdpSocket socket;
        UdpSocket first;
        UdpSocket second;
        if (socket.bind(Endpoint::loopback(0, family)) != SUCCESS) {
            EXPECT_EQ(family, AddressFamily::IPv6) << "IPv4 loopback must bind";
            continue; // no IPv6 loopback on this machine
        }
        ASSERT_EQ(first.bind(Endpoint::loopback(0, family)), SUCCESS);
        ASSERT_EQ(second.bind(Endpoint::loopback(0, family)), SUCCESS);
        const auto start = [&](UdpSocket::EndpointPacketCallback callback) {
            return GetParam() == LoopKind::OwnThread
                       ? socket.receiveCallbackFrom(std::move(callback))
                       : socket.receiveCallbackFrom(std::move(callback), sharedEventLoop());
        };
        EXPECT_EQ(start(nullptr), WRONG_PARAMETERS);
        Heard heard;
        ASSERT_EQ(start(heard.recorder()), SUCCESS);
        ASSERT_EQ(first.writePacket(socket.getLocalEndpoint(), std::string("from the first")), SUCCESS);
        ASSERT_EQ(second.writePacket(socket.getLocalEndpoint(), std::string("from the second")), SUCCESS);
        const auto calls = heard.waitFor(2);
        socket.close();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].first, "from the first");
        EXPECT_EQ(calls[0].second, first.getLocalEndpoint());
        EXPECT_EQ(calls[0].second.family(), family);
        EXPECT_EQ(calls[1].first, "from the second");
        EXPECT_EQ(calls[1].second, second.getLocalEndpoint());
    }
}

LUMO_BOTH_LOOP_KINDS(EndpointCallback);

// listen() on a bare port onto an event loop: port 0 is refused, as for the thread form, and a given port takes
// clients on every IPv4 address.
TEST(PortListenOnALoop, RefusesPortZeroAndServesTheGivenPort) {
    if (sharedEventLoop().threadCount() == 0) GTEST_SKIP() << "this system has no event loop";
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    EXPECT_EQ(listener.listen(0, 8, true, ConnectionLog::recorder(log), sharedEventLoop()), INVALID_PORT);
    const std::uint16_t port = peer::unusedTcpPort();
    ASSERT_EQ(listener.listen(port, 8, true, ConnectionLog::recorder(log), sharedEventLoop()), SUCCESS);
    EXPECT_EQ(listener.getLocalEndpoint(), Endpoint::anyIPv4(port));
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, SUCCESS);
    listener.close();
}

} // namespace
