// SPDX-License-Identifier: MIT
// A TcpSocket connected to a plain peer socket on loopback, for the transfer tests.
#pragma once

#include "peer.hpp"

#include <gtest/gtest.h>

#include <memory>

class TcpPair : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint16_t port = 0;
        listener = peer::tcpListen(port);
        ASSERT_NE(listener, peer::none);
        ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), lumoUtils::SUCCESS);
        remote = peer::tcpAccept(listener);
        ASSERT_NE(remote, peer::none);
        peer::setNoDelay(remote);
    }
    void TearDown() override {
        socket.close();
        peer::close(remote);
        peer::close(listener);
    }
    // receivePacket() on a thread of its own, bounded: a receive still blocked after timeoutMs is ended by
    // closing the socket and counts as a failure of the test.
    template <typename Payload> lumoUtils::LumoError receive(Payload& payload, int timeoutMs = 5000) {
        lumoUtils::LumoError result = lumoUtils::UNKNOWN;
        const bool inTime = peer::finishesWithin(
            timeoutMs, [&] { result = socket.receivePacket(payload); }, [&] { socket.close(); });
        EXPECT_TRUE(inTime) << "receivePacket did not return in time";
        return result;
    }
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    lumoUtils::sockets::TcpSocket socket;
    peer::Handle listener = peer::none;
    peer::Handle remote = peer::none;
};

// The same with the library's socket on the heap, for the tests that destroy it while the peer is still there.
class TcpHeapPair : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint16_t port = 0;
        listener = peer::tcpListen(port);
        ASSERT_NE(listener, peer::none);
        socket = std::make_unique<lumoUtils::sockets::TcpSocket>();
        ASSERT_EQ(socket->connect(peer::loopback(), port, 2000), lumoUtils::SUCCESS);
        remote = peer::tcpAccept(listener);
        ASSERT_NE(remote, peer::none);
    }
    void TearDown() override {
        socket.reset();
        peer::close(remote);
        peer::close(listener);
    }

    std::unique_ptr<lumoUtils::sockets::TcpSocket> socket;
    peer::Handle listener = peer::none;
    peer::Handle remote = peer::none;
};
