// SPDX-License-Identifier: MIT
// The calls that set up a socket (socket, the listening socket's options, listen, the registration with an event
// loop) made to fail once through interposed calls (POSIX): listen, bind, every connect form and the loops give
// their error, keep no descriptor and leave the object as it was, so the same call succeeds right after.
#include "connectionLog.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

namespace {

enum class SetupCall { none, socket, reuseAddress, listen, loopWatch };

// The next call of this kind fails with `setupError`, once.
std::atomic<SetupCall> failing{SetupCall::none};
std::atomic<int> setupError{0};

bool failsNow(SetupCall call) {
    SetupCall expected = call;
    if (!failing.compare_exchange_strong(expected, SetupCall::none)) return false;
    errno = setupError.load();
    return true;
}

template <typename Function> Function* next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int socket(int domain, int type, int protocol) {
    static auto* real = next<int(int, int, int)>("socket");
    if (failsNow(SetupCall::socket)) return -1;
    return real(domain, type, protocol);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
    static auto* real = next<int(int, int, int, const void*, socklen_t)>("setsockopt");
    if (level == SOL_SOCKET && name == SO_REUSEADDR && failsNow(SetupCall::reuseAddress)) return -1;
    return real(fd, level, name, value, size);
}

extern "C" int listen(int fd, int backlog) {
    static auto* real = next<int(int, int)>("listen");
    if (failsNow(SetupCall::listen)) return -1;
    return real(fd, backlog);
}

#ifdef __linux__
extern "C" int epoll_ctl(int poller, int operation, int fd, epoll_event* event) {
    static auto* real = next<int(int, int, int, epoll_event*)>("epoll_ctl");
    if (operation == EPOLL_CTL_ADD && failsNow(SetupCall::loopWatch)) return -1;
    return real(poller, operation, fd, event);
}
#endif

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::EventLoop;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;

struct SetupCase {
    const char* what;
    SetupCall call;
    int error;
    LumoError expected;
};

class SocketSetupFault : public ::testing::Test {
protected:
    void TearDown() override { failing = SetupCall::none; }

    // Arms the fault, runs `operation`, and checks its result, that the fault was taken and that no descriptor
    // stayed open; then runs `operation` again without the fault.
    void check(const SetupCase& c, const std::function<LumoError()>& operation) {
        SCOPED_TRACE(c.what);
        const int before = peer::openDescriptorCount();
        setupError = c.error;
        failing = c.call;
        EXPECT_EQ(operation(), c.expected);
        EXPECT_EQ(failing.load(), SetupCall::none) << "the fault was never injected";
        failing = SetupCall::none;
        EXPECT_EQ(peer::openDescriptorCount(), before) << "a descriptor was kept";
        EXPECT_EQ(operation(), SUCCESS) << "the object did not stay ready for the same call";
    }
};

TEST_F(SocketSetupFault, AFailedListenGivesItsErrorAndKeepsNothing) {
    const SetupCase cases[] = {
        {"no descriptor left", SetupCall::socket, EMFILE, UNKNOWN},
        {"socket refused", SetupCall::socket, EACCES, INVALID_USAGE},
        {"address reuse refused", SetupCall::reuseAddress, EINVAL, INVALID_USAGE},
        {"listen: address in use", SetupCall::listen, EADDRINUSE, ADDRESS_IN_USE},
        {"listen not supported", SetupCall::listen, EOPNOTSUPP, UNKNOWN},
    };
    for (const SetupCase& c : cases) {
        auto log = std::make_shared<ConnectionLog>();
        TcpSocket listener;
        const std::uint16_t port = peer::unusedTcpPort();
        check(c, [&] { return listener.listen(Endpoint::loopback(port), 8, true, ConnectionLog::recorder(log)); });
        // The listener that did start serves.
        TcpSocket client;
        EXPECT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
        EXPECT_EQ(log->waitFor(1).size(), 1u);
        client.close();
        listener.close();
    }
}

TEST_F(SocketSetupFault, AFailedSocketForBindOrConnectGivesItsErrorAndKeepsNothing) {
    const SetupCase cases[] = {
        {"no descriptor left", SetupCall::socket, EMFILE, UNKNOWN},
        {"family not supported", SetupCall::socket, EAFNOSUPPORT, UNKNOWN},
        {"socket refused", SetupCall::socket, EACCES, INVALID_USAGE},
    };
    std::uint16_t port = 0;
    const peer::Handle server = peer::tcpListen(port, 64);
    ASSERT_NE(server, peer::none);
    for (const SetupCase& c : cases) {
        UdpSocket udp;
        check(c, [&] { return udp.bind(Endpoint::loopback(0)); });
        const struct {
            const char* form;
            std::function<LumoError(TcpSocket&)> connect;
        } forms[] = {
            {"connect", [&](TcpSocket& s) { return s.connect(peer::loopback(), port, 2000); }},
            {"connect to an endpoint", [&](TcpSocket& s) { return s.connect(Endpoint::loopback(port), 2000); }},
            {"connect to a host", [&](TcpSocket& s) { return s.connectToHost("127.0.0.1", port, 2000); }},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(form.form);
            TcpSocket client;
            bool first = true;
            check(c, [&] {
                // The first run fails; the second connects, and that connection is taken off the backlog.
                const LumoError result = form.connect(client);
                if (!first) peer::close(peer::tcpAccept(server));
                first = false;
                return result;
            });
        }
    }
    peer::close(server);
}

#ifdef __linux__
// The system refuses to watch one more socket (its limit of watches reached): the loop forms give NOT_READY, the
// socket stays as it was, and the same call succeeds next time.
TEST_F(SocketSetupFault, ARefusedLoopRegistrationGivesNotReadyAndKeepsTheSocket) {
    EventLoop loop(1);
    const SetupCase refused = {"watch limit reached", SetupCall::loopWatch, ENOSPC, NOT_READY};
    {
        SCOPED_TRACE("listen");
        auto log = std::make_shared<ConnectionLog>();
        TcpSocket listener;
        const std::uint16_t port = peer::unusedTcpPort();
        check(refused,
              [&] { return listener.listen(Endpoint::loopback(port), 8, true, ConnectionLog::recorder(log), loop); });
        TcpSocket client;
        EXPECT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
        EXPECT_EQ(log->waitFor(1).size(), 1u);
    }
    {
        SCOPED_TRACE("TCP receive loop");
        std::uint16_t port = 0;
        const peer::Handle server = peer::tcpListen(port);
        ASSERT_NE(server, peer::none);
        TcpSocket client;
        ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
        const peer::Handle remote = peer::tcpAccept(server);
        ASSERT_NE(remote, peer::none);
        std::atomic<int> packets{0};
        check(refused, [&] {
            return client.receiveCallback(
                [&packets](std::vector<std::uint8_t>, TcpSocket*, LumoError result) {
                    if (result == SUCCESS) ++packets;
                },
                loop);
        });
        ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("to the loop")));
        for (int waited = 0; packets.load() == 0 && waited < 500; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(packets.load(), 1);
        client.close();
        peer::close(remote);
        peer::close(server);
    }
    {
        SCOPED_TRACE("UDP receive loop");
        UdpSocket socket;
        ASSERT_EQ(socket.bind(Endpoint::loopback(0)), SUCCESS);
        std::atomic<int> packets{0};
        check(refused, [&] {
            return socket.receiveCallback(
                [&packets](std::vector<std::uint8_t>, std::string, std::uint16_t, LumoError result) {
                    if (result == SUCCESS) ++packets;
                },
                loop);
        });
        UdpSocket sender;
        ASSERT_EQ(sender.bind(Endpoint::loopback(0)), SUCCESS);
        ASSERT_EQ(sender.writePacket(socket.getLocalEndpoint(), std::string("to the loop")), SUCCESS);
        for (int waited = 0; packets.load() == 0 && waited < 500; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(packets.load(), 1);
        socket.close();
    }
}
#endif

} // namespace
