// SPDX-License-Identifier: MIT
// The calls that set up a socket (socket, the listening socket's options, listen) made to fail once through
// interposed calls (POSIX): listen, bind and every connect form give the translated error, keep no descriptor and
// leave the object Inactive, so the same call succeeds right after.
#include "connectionLog.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

enum class SetupCall { none, socket, reuseAddress, listen };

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

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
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

} // namespace
