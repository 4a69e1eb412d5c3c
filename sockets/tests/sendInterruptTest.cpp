// SPDX-License-Identifier: MIT
// A blocked send interrupted by signals (a handler installed without SA_RESTART) is resumed, not failed.
#include "lumoTestSupport.hpp"
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace lumoUtils;

void ignoreSignal(int) {}

using TcpInterruptedSend = TcpPair;

TEST_F(TcpInterruptedSend, SignalsDuringABlockedWriteDoNotFailIt) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked send returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::string payload(16 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 13);
    std::atomic<bool> done{false};
    LumoError result = UNKNOWN;
    std::thread writer([&] {
        result = socket.writePacket(payload);
        done = true;
    });
    // The peer reads late, so the send blocks and the signals find it waiting.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 50 && !done; ++i) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string received;
    std::thread reader([&] { received = peer::receiveExactly(remote, payload.size() + 6, 10000); });
    while (!done && std::chrono::steady_clock::now() < end) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reader.join();
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result, SUCCESS);
    EXPECT_TRUE(received == peer::frameBytes(payload));
}

} // namespace
