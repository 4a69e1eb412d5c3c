// SPDX-License-Identifier: MIT
// Accepts that fail with each kind of error, through an interposed accept4 (POSIX): a fault of the one pending
// connection is passed over and a shortage of descriptors or memory is waited out, both unreported and with the
// next client served; any other failure is reported once and ends the accept loop. On a listener's own thread and
// on an event loop.
#include "peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// While armed, the next accept that takes a connection closes it and fails with `error` instead, as when the
// client's connection broke between the handshake and the accept.
std::atomic<int> acceptError{0};
std::atomic<int> acceptsFailed{0};

} // namespace

extern "C" int accept4(int listening, sockaddr* address, socklen_t* size, int flags) {
    static auto* real = reinterpret_cast<int (*)(int, sockaddr*, socklen_t*, int)>(::dlsym(RTLD_NEXT, "accept4"));
    const int accepted = real(listening, address, size, flags);
    if (accepted < 0) return accepted;
    const int error = acceptError.exchange(0);
    if (error == 0) return accepted;
    ::close(accepted);
    ++acceptsFailed;
    errno = error;
    return -1;
}

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::EventLoop;
using lumoUtils::sockets::TcpSocket;

// What the listener's callback saw.
struct Calls {
    std::mutex mutex;
    int connections = 0;
    std::vector<LumoError> reports;

    void add(TcpSocket* accepted, LumoError result) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (accepted != nullptr) {
            ++connections;
            delete accepted;
        } else {
            reports.push_back(result);
        }
    }
    int connectionCount() {
        const std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }
    std::vector<LumoError> reported() {
        const std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
};

// Polls `done` for at most timeoutMs.
template <typename Done> bool within(int timeoutMs, Done done) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct FailureCase {
    const char* what;
    int error;
    bool ends;            // reported, and the loop ends
    LumoError reportedAs; // when it ends
};

const FailureCase failureCases[] = {
    {"connection aborted", ECONNABORTED, false, SUCCESS},
    {"protocol error", EPROTO, false, SUCCESS},
    {"refused by a firewall", EPERM, false, SUCCESS},
    {"host unreachable", EHOSTUNREACH, false, SUCCESS},
    {"timed out", ETIMEDOUT, false, SUCCESS},
    {"network down", ENETDOWN, false, SUCCESS},
    {"network unreachable", ENETUNREACH, false, SUCCESS},
    {"host down", EHOSTDOWN, false, SUCCESS},
    {"protocol option missing", ENOPROTOOPT, false, SUCCESS},
    {"operation not supported", EOPNOTSUPP, false, SUCCESS},
#ifdef ENONET
    {"machine not on the network", ENONET, false, SUCCESS},
#endif
    {"no descriptor left", EMFILE, false, SUCCESS},
    {"no buffers", ENOBUFS, false, SUCCESS},
    {"no memory", ENOMEM, false, SUCCESS},
    {"system file table full", ENFILE, false, SUCCESS},
    {"invalid listener", EINVAL, true, INVALID_USAGE},
    {"unexpected error", EIO, true, UNKNOWN},
};

class AcceptFailure : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { acceptError = 0; }

    LumoError listen(TcpSocket& listener, std::uint16_t& port, Calls& calls, EventLoop& loop) {
        const auto callback = [&calls](TcpSocket* accepted, LumoError result) { calls.add(accepted, result); };
        const LumoError result = GetParam() ? listener.listen(sockets::Endpoint::loopback(0), 8, true, callback, loop)
                                            : listener.listen(sockets::Endpoint::loopback(0), 8, true, callback);
        port = listener.getLocalPort();
        return result;
    }
};

TEST_P(AcceptFailure, IsPassedOverWaitedOutOrReportedOnceByItsKind) {
    for (const FailureCase& c : failureCases) {
        SCOPED_TRACE(c.what);
        EventLoop loop(1);
        Calls calls;
        TcpSocket listener;
        std::uint16_t port = 0;
        acceptsFailed = 0;
        acceptError = c.error;
        ASSERT_EQ(listen(listener, port, calls, loop), SUCCESS);
        const peer::Handle dropped = peer::tcpConnect(port);
        ASSERT_NE(dropped, peer::none);
        ASSERT_TRUE(within(3000, [] { return acceptsFailed.load() == 1; })) << "the fault was never injected";
        peer::Handle next = peer::none;
        if (c.ends) {
            ASSERT_TRUE(within(3000, [&] { return !calls.reported().empty(); })) << "the failure was not reported";
            // The loop has ended: a next client is refused or waits in the backlog unserved.
            next = peer::tcpConnect(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(calls.connectionCount(), 0);
            EXPECT_EQ(calls.reported(), std::vector<LumoError>{c.reportedAs});
        } else {
            next = peer::tcpConnect(port);
            ASSERT_NE(next, peer::none);
            EXPECT_TRUE(within(3000, [&] { return calls.connectionCount() == 1; })) << "the next client was not served";
            EXPECT_TRUE(calls.reported().empty()) << "a passing failure was reported";
        }
        listener.close();
        peer::close(dropped);
        peer::close(next);
        // close() reports nothing more once the loop ended by itself.
        if (c.ends) {
            EXPECT_EQ(calls.reported().size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ListenerKinds, AcceptFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                             return kind.param ? std::string("OnAnEventLoop") : std::string("OnItsOwnThread");
                         });

} // namespace
