// SPDX-License-Identifier: MIT
// The two kinds of receive and accept loops, so one test runs against both: the loop on a thread of the socket's
// own, and the loop on an EventLoop shared by every test of the program.
#pragma once

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>

enum class LoopKind { OwnThread, EventLoop };

// Three threads, so a socket's calls may move between threads and still must keep their order.
inline lumoUtils::sockets::EventLoop& sharedEventLoop() {
    static lumoUtils::sockets::EventLoop loop(3);
    return loop;
}

template <typename Socket, typename Callback>
lumoUtils::LumoError startReceiving(LoopKind kind, Socket& socket, Callback callback) {
    if (kind == LoopKind::OwnThread) return socket.receiveCallback(std::move(callback));
    return socket.receiveCallback(std::move(callback), sharedEventLoop());
}

// listen() on a port the system picks, every IPv4 address; the port, or 0 on failure.
inline std::uint16_t listenOnSystemPort(LoopKind kind, lumoUtils::sockets::TcpSocket& socket, std::int32_t backlog,
                                        bool acceptMultiple,
                                        lumoUtils::sockets::TcpSocket::ConnectionCallback callback) {
    const lumoUtils::sockets::Endpoint any = lumoUtils::sockets::Endpoint::anyIPv4(0);
    const lumoUtils::LumoError result =
        kind == LoopKind::OwnThread
            ? socket.listen(any, backlog, acceptMultiple, std::move(callback))
            : socket.listen(any, backlog, acceptMultiple, std::move(callback), sharedEventLoop());
    return result == lumoUtils::SUCCESS ? socket.getLocalPort() : 0;
}

inline std::string loopKindName(const ::testing::TestParamInfo<LoopKind>& info) {
    return info.param == LoopKind::OwnThread ? "OwnThread" : "EventLoop";
}

// Whether the calls ran on the threads the loop kind allows: always one thread of the socket's own, or threads of
// the event loop.
inline bool onLoopThreads(LoopKind kind, std::size_t distinctThreads) {
    return kind == LoopKind::OwnThread ? distinctThreads == 1
                                       : distinctThreads >= 1 && distinctThreads <= sharedEventLoop().threadCount();
}

// Skips the test when it asks for an event loop and this system has none.
#define LUMO_REQUIRE_LOOP_KIND(kind)                                                                                   \
    if ((kind) == LoopKind::EventLoop && sharedEventLoop().threadCount() == 0)                                         \
    GTEST_SKIP() << "this system has no event loop"

class LoopKindTest : public ::testing::TestWithParam<LoopKind> {
protected:
    void SetUp() override { LUMO_REQUIRE_LOOP_KIND(GetParam()); }
};

#define LUMO_BOTH_LOOP_KINDS(suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(BothLoops, suite, ::testing::Values(LoopKind::OwnThread, LoopKind::EventLoop),            \
                             loopKindName)
