// SPDX-License-Identifier: MIT
// The calls that move several UDP datagrams at once (sendmmsg, recvmmsg on Linux) made to take fewer datagrams than
// asked, to be interrupted, or to fail, through interposed calls: a long packet and queued packets must still arrive
// whole and in order, and a failure must reach the caller instead of passing as success.
#include "peer.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

// One switch per call: the nth call after arming fails with `error` (EINTR too: the library must retry it); each
// call takes at most `most` datagrams (0: all it is given).
struct BatchSwitch {
    std::atomic<int> failNth{0};
    std::atomic<int> error{0};
    std::atomic<int> failed{0};
    std::atomic<unsigned> most{0};
    std::atomic<int> calls{0};

    void arm(int nth, int code, unsigned perCall = 0) {
        calls = 0;
        failed = 0;
        error = code;
        most = perCall;
        failNth = nth;
    }
    void disarm() {
        failNth = 0;
        most = 0;
    }
    // The count to pass on, or -1 (errno set) for the call that fails.
    int admit(unsigned count) {
        const int call = ++calls;
        if (call == failNth.load()) {
            ++failed;
            errno = error.load();
            return -1;
        }
        const unsigned limit = most.load();
        return static_cast<int>(limit != 0 && limit < count ? limit : count);
    }
};

BatchSwitch sends;
BatchSwitch receives;

} // namespace

extern "C" int sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
    static auto* next = reinterpret_cast<int (*)(int, mmsghdr*, unsigned, int)>(::dlsym(RTLD_NEXT, "sendmmsg"));
    const int admitted = sends.admit(count);
    if (admitted < 0) return -1;
    return next(fd, messages, static_cast<unsigned>(admitted), flags);
}

extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec* timeout) {
    static auto* next =
        reinterpret_cast<int (*)(int, mmsghdr*, unsigned, int, timespec*)>(::dlsym(RTLD_NEXT, "recvmmsg"));
    const int admitted = receives.admit(count);
    if (admitted < 0) return -1;
    return next(fd, messages, static_cast<unsigned>(admitted), flags, timeout);
}

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::UdpSocket;

// A payload that no shifted or repeated slice of itself matches.
std::string patterned(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

class DatagramBatch : public UdpPair {
protected:
    void SetUp() override {
        UdpPair::SetUp();
        ASSERT_EQ(sender.bind(0), SUCCESS);
        socket.setMaxPacketSize(1u << 20);
    }
    void TearDown() override {
        sends.disarm();
        receives.disarm();
        sender.close();
        UdpPair::TearDown();
    }
    Endpoint to() const { return Endpoint::loopback(port); }

    UdpSocket sender;
};

// A packet of four datagrams sent by calls that take fewer than asked (or are interrupted first) arrives whole: the
// rest is sent from where the system stopped, nothing twice and nothing skipped.
TEST_F(DatagramBatch, ALongPacketSentInShortBatchesArrivesWhole) {
    const struct {
        const char* what;
        int failNth;
        int error;
        unsigned perCall;
    } cases[] = {
        {"one datagram per call", 0, 0, 1},
        {"three, then the rest", 0, 0, 3},
        {"interrupted, then all", 1, EINTR, 0},
        {"one per call, the second call interrupted", 2, EINTR, 1},
    };
    char seed = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string payload = patterned(3 * 32768 + 1000, seed++);
        sends.arm(c.failNth, c.error, c.perCall);
        EXPECT_EQ(sender.writePacket(to(), payload), SUCCESS);
        sends.disarm();
        EXPECT_EQ(sends.failed.load(), c.failNth != 0 ? 1 : 0);
        if (c.perCall != 0) {
            EXPECT_GE(sends.calls.load(), static_cast<int>((4 + c.perCall - 1) / c.perCall));
        }
        const UdpReceived received = receive();
        ASSERT_EQ(received.result, SUCCESS);
        EXPECT_TRUE(received.payload == payload) << "received " << received.payload.size() << " bytes";
    }
}

// A batch that fails, first or after part of the packet went, gives the translated error; the socket sends the
// next packet as usual.
TEST_F(DatagramBatch, AFailedBatchGivesItsErrorAndTheNextPacketGoes) {
    const struct {
        const char* what;
        int failNth;
        int error;
        unsigned perCall;
        LumoError expected;
    } cases[] = {
        {"refused at once", 1, ECONNREFUSED, 0, CONNECTION_FAILED},
        {"out of buffers after one datagram", 2, ENOBUFS, 1, UNKNOWN},
        {"unreachable after three", 2, EHOSTUNREACH, 3, CONNECTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sends.arm(c.failNth, c.error, c.perCall);
        EXPECT_EQ(sender.writePacket(to(), patterned(4 * 32768 + 1000, 'x')), c.expected);
        sends.disarm();
        EXPECT_EQ(sends.failed.load(), 1) << "the fault was never injected";
        // To the plain peer, which shows the datagram as it went out.
        const std::string next = patterned(500, 'n');
        ASSERT_EQ(sender.writePacket(Endpoint::loopback(remotePort), next), SUCCESS);
        std::string bytes;
        std::uint16_t from = 0;
        ASSERT_TRUE(peer::udpReceive(remote, bytes, from));
        EXPECT_EQ(bytes, peer::frameBytes(next));
        EXPECT_EQ(from, sender.getLocalPort());
    }
}

// Queued packets go several to a call, a long one by itself in order among them: a call taken in part goes on from
// where the system stopped, and a failed call drops only the datagram it failed on.
TEST_F(DatagramBatch, QueuedPacketsSurviveShortAndFailedBatches) {
    const struct {
        const char* what;
        int failNth;
        int error;
        unsigned perCall;
        bool firstLost;
    } cases[] = {
        {"one per call", 0, 0, 1, false},
        {"two per call", 0, 0, 2, false},
        {"interrupted first", 1, EINTR, 0, false},
        {"first call fails", 1, ENOBUFS, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sends.arm(c.failNth, c.error, c.perCall);
        std::vector<std::string> payloads;
        for (char i = 0; i < 6; ++i) {
            // The fourth needs three datagrams: it goes by itself, after the short ones queued before it.
            const std::size_t size = i == 3 ? 2 * 32768 + 700 : 200 + static_cast<std::size_t>(i);
            payloads.push_back(patterned(size, static_cast<char>('A' + i)));
            ASSERT_EQ(sender.writePacketAsync(to(), payloads.back()), SUCCESS);
        }
        for (int waited = 0; sender.queuedBytes() != 0 && waited < 500; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(sender.queuedBytes(), 0u);
        // The worker may still be inside its last call; the packets are in the receiver's buffer by the time the
        // receives below have taken the earlier ones.
        std::size_t first = c.firstLost ? 1 : 0;
        for (std::size_t i = first; i < payloads.size(); ++i) {
            const UdpReceived received = receive();
            ASSERT_EQ(received.result, SUCCESS) << "packet " << i;
            EXPECT_EQ(received.payload, payloads[i]) << "packet " << i;
        }
        sends.disarm();
        EXPECT_EQ(sends.failed.load(), c.failNth != 0 ? 1 : 0);
    }
}

// Receives that take fewer datagrams than are waiting, or are interrupted, lose none and keep their order; a failed
// one gives its error and the datagrams after it still come.
TEST_F(DatagramBatch, ShortInterruptedAndFailedReceiveBatchesLoseNothing) {
    const struct {
        const char* what;
        int failNth;
        int error;
        unsigned perCall;
        LumoError firstResult;
    } cases[] = {
        {"one per call", 0, 0, 1, SUCCESS},
        {"three per call", 0, 0, 3, SUCCESS},
        {"interrupted first", 1, EINTR, 0, SUCCESS},
        {"refused first", 1, ECONNREFUSED, 0, CONNECTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two packets of one datagram each, then one of three datagrams, all waiting before the first receive.
        const std::vector<std::string> payloads = {patterned(100, '1'), patterned(100, '2'),
                                                   patterned(2 * 32768 + 10, '3')};
        for (const std::string& payload : payloads)
            ASSERT_EQ(sender.writePacket(to(), payload), SUCCESS);
        receives.arm(c.failNth, c.error, c.perCall);
        if (c.firstResult != SUCCESS) {
            EXPECT_EQ(receive().result, c.firstResult);
        }
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const UdpReceived received = receive();
            ASSERT_EQ(received.result, SUCCESS) << "packet " << i;
            EXPECT_TRUE(received.payload == payloads[i]) << "packet " << i << ": " << received.payload.size();
            EXPECT_EQ(received.senderPort, sender.getLocalPort());
        }
        receives.disarm();
        EXPECT_EQ(receives.failed.load(), c.failNth != 0 ? 1 : 0);
    }
}

} // namespace
#else
TEST(DatagramBatch, NeedsTheLinuxBatchCalls) {
    GTEST_SKIP() << "sendmmsg and recvmmsg are Linux calls";
}
#endif
