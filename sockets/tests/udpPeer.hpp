// SPDX-License-Identifier: MIT
// A bound UdpSocket and a plain UDP peer on loopback, with bounded receives, for the UDP tests.
#pragma once

#include "peer.hpp"

#include <gtest/gtest.h>

struct UdpReceived {
    lumoUtils::LumoError result = lumoUtils::UNKNOWN;
    std::string payload = "before";
    std::string senderIP;
    std::uint16_t senderPort = 0;
};

class UdpPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socket.bind(0), lumoUtils::SUCCESS);
        port = socket.getLocalPort();
        ASSERT_NE(port, 0);
        remote = peer::udpBind(remotePort);
        ASSERT_NE(remote, peer::none);
    }
    void TearDown() override {
        socket.close();
        peer::close(remote);
    }
    // receivePacket() bounded by timeoutMs; a receive still blocked then is ended by close() and fails the test.
    UdpReceived receive(int timeoutMs = 5000) {
        UdpReceived received;
        const bool inTime = peer::finishesWithin(
            timeoutMs,
            [&] { received.result = socket.receivePacket(received.payload, received.senderIP, received.senderPort); },
            [&] { socket.close(); });
        EXPECT_TRUE(inTime) << "receivePacket did not return in time";
        return received;
    }

    lumoUtils::sockets::UdpSocket socket;
    std::uint16_t port = 0;
    peer::Handle remote = peer::none;
    std::uint16_t remotePort = 0;
};
