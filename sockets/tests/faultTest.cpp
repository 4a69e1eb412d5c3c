// SPDX-License-Identifier: MIT
// Faults injected from outside: a peer that resets or closes in the middle of a frame, close() while another
// thread is blocked, destruction with a full queue and a slow reader, descriptor numbers past 1,024, descriptor
// exhaustion during accept, a hostile length announcement, and signals that interrupt blocked calls. POSIX only:
// the faults are made with signals, resource limits and plain descriptors.
#include "allocationWatch.hpp"
#include "connectionLog.hpp"
#include "lumoTestSupport.hpp"
#include "packetLog.hpp"
#include "processCounts.hpp"
#include "tcpPair.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;
using Clock = std::chrono::steady_clock;

// The first five bytes of a frame: the start marker and the announced length.
std::string header(std::uint32_t length) {
    return peer::frameBytes("").substr(0, 1) + std::string{static_cast<char>(length >> 24),
                                                           static_cast<char>(length >> 16),
                                                           static_cast<char>(length >> 8), static_cast<char>(length)};
}

void sleepMs(int ms = 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Descriptors held open for the length of a test: copies of /dev/null, so the library's next ones get higher
// numbers, or so that none is left at all.
class DescriptorFiller {
public:
    // Opens copies until `count` are open or the system refuses one.
    explicit DescriptorFiller(std::size_t count) {
        while (held_.size() < count) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    ~DescriptorFiller() { release(); }
    std::size_t size() const { return held_.size(); }
    void release() {
        for (const int fd : held_)
            ::close(fd);
        held_.clear();
    }

private:
    std::vector<int> held_;
};

// A soft descriptor limit changed for one test and put back afterwards.
class DescriptorLimit {
public:
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool set(rlim_t soft) {
        rlimit changed = saved_;
        changed.rlim_cur = soft;
        return soft <= saved_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    rlim_t hard() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
};

// AddressSanitizer and UndefinedBehaviorSanitizer probe memory through a pipe, so they report false errors when
// the process has no descriptor left.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerNeedsDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool sanitizerNeedsDescriptors = true;
#else
constexpr bool sanitizerNeedsDescriptors = false;
#endif
#else
constexpr bool sanitizerNeedsDescriptors = false;
#endif

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// --- The peer goes away in the middle of a frame -------------------------------------------------------------

using TcpPeerFault = TcpPair;

TEST_F(TcpPeerFault, ResetInTheMiddleOfAPacketIsNotReady) {
    ASSERT_TRUE(peer::sendAll(remote, header(1000) + std::string(400, 'p')));
    sleepMs();
    peer::abortiveClose(remote);
    remote = peer::none;
    std::string payload = "before";
    const LumoError result = receive(payload);
    if (peer::resetMayLookLikeClose() && result == NOT_CONNECTED)
        GTEST_SKIP() << "this system shows a reset as a close";
    EXPECT_EQ(result, NOT_READY); // a reset is NOT_READY, not the orderly NOT_CONNECTED
    EXPECT_EQ(payload, "before");
    EXPECT_NE(receive(payload), SUCCESS);
    EXPECT_EQ(payload, "before");
}

TEST_F(TcpPeerFault, CloseAnywhereInAFrameIsNotConnected) {
    const std::string frame = peer::frameBytes(std::string(600, 'q'));
    for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{300}, frame.size() - 1}) {
        SCOPED_TRACE("closed after " + std::to_string(cut) + " bytes");
        TearDown();
        SetUp();
        ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("whole") + frame.substr(0, cut)));
        sleepMs(20);
        peer::close(remote);
        remote = peer::none;
        std::string payload = "before";
        EXPECT_EQ(receive(payload), SUCCESS);
        EXPECT_EQ(payload, "whole");
        EXPECT_EQ(receive(payload), NOT_CONNECTED);
        EXPECT_EQ(payload, "whole");
    }
}

// --- close() while another thread is blocked in the object ----------------------------------------------------

TEST_F(TcpPeerFault, CloseEndsABlockedReceiveWithNotReady) {
    ASSERT_TRUE(peer::sendAll(remote, header(50) + "partial"));
    LumoError result = SUCCESS;
    std::string payload = "before";
    std::thread receiver([&] { result = socket.receivePacket(payload); });
    sleepMs(100);
    const auto start = Clock::now();
    socket.close();
    receiver.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result, NOT_READY) << "the header promises NOT_READY when the object stops being Connected";
    EXPECT_EQ(payload, "before");
}

TEST_F(TcpPeerFault, CloseEndsABlockedSend) {
    // The peer reads nothing, so a large frame fills both socket buffers and the send blocks.
    const std::string big(64 << 20, 's');
    LumoError result = SUCCESS;
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        result = socket.writePacket(big);
        returned = true;
    });
    // Wait until the frame has begun to arrive (building it takes a while under a sanitizer), then a moment more.
    for (int wait = 0; wait < 1000 && !peer::readable(remote, 0); ++wait)
        sleepMs(10);
    sleepMs(100);
    ASSERT_FALSE(returned) << "the send did not block; the buffers took 64 MiB";
    socket.close();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!returned && Clock::now() < deadline)
        sleepMs(10);
    if (!returned) peer::close(remote); // unblocks it in any case, so the test ends
    sender.join();
    EXPECT_TRUE(Clock::now() < deadline) << "close() did not end the blocked send";
    EXPECT_NE(result, SUCCESS);
}

TEST(TcpListenFault, CloseEndsABlockedAcceptAndReportsOnce) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    ASSERT_NE(peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log)), 0);
    sleepMs();
    const auto start = Clock::now();
    listener.close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    const auto calls = log->waitFor(1);
    sleepMs(200);
    ASSERT_EQ(log->waitFor(2, 0).size(), 1u);
    EXPECT_EQ(calls[0].first, nullptr);
    EXPECT_NE(calls[0].second, SUCCESS);
}

// --- Destruction with a full send queue and a slow reader ----------------------------------------------------

using TcpDestructionFault = TcpHeapPair;

TEST_F(TcpDestructionFault, EverythingQueuedReachesASlowReader) {

    constexpr int packets = 64;
    std::string expected;
    for (int i = 0; i < packets; ++i) {
        const std::string payload(256 * 1024, static_cast<char>('a' + i % 26));
        ASSERT_EQ(socket->writePacketAsync(payload), SUCCESS);
        expected += peer::frameBytes(payload);
    }
    // The destructor must wait until the worker has handed all of it to the system, however slowly it is read.
    std::thread destroyer([&] { socket.reset(); });
    std::string received;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        sleepMs(2);
        const std::string piece = peer::receiveExactly(remote, 256 * 1024, 2000);
        if (piece.empty()) break;
        received += piece;
    }
    destroyer.join();
    received += peer::receiveUntilClosed(remote);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the queued frames arrived changed";
}

// --- Descriptor numbers past 1,024 ---------------------------------------------------------------------------

TEST(DescriptorFault, ConnectListenAndUdpWorkPastDescriptor1024) {
    DescriptorLimit limit;
    if (!limit.set(std::min<rlim_t>(limit.hard(), 4096)) || limit.hard() < 1200)
        GTEST_SKIP() << "the descriptor limit cannot be raised past 1,200";
    DescriptorFiller filler(1100);
    ASSERT_EQ(filler.size(), 1100u);

    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_GE(listener, 1024) << "the filler should push new descriptors past 1,024";
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const peer::Handle remote = peer::tcpAccept(listener);
    ASSERT_NE(remote, peer::none);
    ASSERT_EQ(client.writePacket(std::string("high")), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 10), peer::frameBytes("high"));
    peer::close(remote);
    peer::close(listener);

    auto log = std::make_shared<ConnectionLog>();
    TcpSocket server;
    const std::uint16_t serverPort = peer::listenOnFreePort(server, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(serverPort, 0);
    TcpSocket other;
    ASSERT_EQ(other.connect(peer::loopback(), serverPort, 2000), SUCCESS);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_NE(calls[0].first, nullptr);
    ASSERT_EQ(other.writePacket(std::string("accepted high")), SUCCESS);
    std::string payload;
    EXPECT_EQ(calls[0].first->receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "accepted high");

    UdpSocket udp;
    ASSERT_EQ(udp.bind(0), SUCCESS);
    ASSERT_EQ(udp.writePacket(peer::loopback(), udp.getLocalPort(), std::string("datagram high")), SUCCESS);
    std::string senderIP;
    std::uint16_t senderPort = 0;
    EXPECT_EQ(udp.receivePacket(payload, senderIP, senderPort), SUCCESS);
    EXPECT_EQ(payload, "datagram high");
    server.close();
}

// --- Descriptor exhaustion during accept ---------------------------------------------------------------------

// With no descriptor left the accept fails. That is a passing shortage, not the listener's end: nothing is reported,
// and once descriptors are free again the clients that waited meanwhile are accepted, and new ones too. Two clients
// connect during the shortage, since a blocked accept may already hold the number of the descriptor it will return
// (Linux takes it before waiting) and take the first one anyway.
TEST(DescriptorFault, ExhaustionDuringAcceptIsWaitedOutWithoutAReport) {
    if (sanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's own checks open descriptors (a pipe to probe memory) and fail without them";
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    const std::uint16_t port = peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    // The clients' descriptors exist before the limit falls; their connects need none.
    int clients[2];
    for (int& client : clients) {
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = peer::loopback();
    sleepMs(100); // the accept loop is waiting now
    {
        DescriptorLimit limit;
        ASSERT_TRUE(limit.set(openDescriptors()));
        DescriptorFiller filler(1u << 20); // whatever is still free below the limit
        for (const int client : clients)
            ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sleepMs(400);
        for (const auto& call : log->waitFor(2, 0))
            EXPECT_NE(call.first, nullptr) << "a shortage of descriptors was reported as " << call.second;
    }
    const auto calls = log->waitFor(2, 5000);
    ASSERT_EQ(calls.size(), 2u) << "the clients that waited out the shortage were not accepted";
    for (const auto& call : calls) {
        EXPECT_NE(call.first, nullptr);
        EXPECT_EQ(call.second, SUCCESS);
    }
    for (const int client : clients)
        ::close(client);
    const peer::Handle later = peer::tcpConnect(port);
    ASSERT_NE(later, peer::none);
    EXPECT_EQ(log->waitFor(3).size(), 3u) << "listening ended";
    peer::close(later);
    listener.close();
}

// The descriptor of this process's socket bound to `port` that listens, or -1.
int listeningDescriptorOn(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof(listening);
        sockaddr_in local{};
        socklen_t localSize = sizeof(local);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 && ntohs(local.sin_port) == port)
            return fd;
    }
    return -1;
}

// A failure of the listening socket itself (here: shut down behind the library's back) ends listening with one
// report; from that report the application may close the object and listen again, on the same port.
TEST(TcpListenFault, CloseAndListenAgainFromTheFailureReport) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    LumoError reported = SUCCESS;
    LumoError relisten = UNKNOWN;
    Gate relistened;
    // Written after the accept loop has started: the loop reads it only through the atomic.
    std::atomic<std::uint16_t> port{0};
    port = peer::listenOnFreePort(listener, 8, true, [&](TcpSocket* accepted, LumoError result) {
        if (accepted) {
            delete accepted;
            return;
        }
        reported = result;
        listener.close();
        relisten = listener.listen(port, 8, true, ConnectionLog::recorder(log));
        relistened.release();
    });
    ASSERT_NE(port, 0);
    sleepMs(50);
    const int fd = listeningDescriptorOn(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    ASSERT_TRUE(relistened.waitOpen());
    EXPECT_NE(reported, SUCCESS);
    ASSERT_EQ(relisten, SUCCESS);
    const peer::Handle client = peer::tcpConnect(port);
    ASSERT_NE(client, peer::none);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].first, nullptr);
    peer::close(client);
    listener.close();
}

// --- A hostile length announcement ---------------------------------------------------------------------------

TEST_F(TcpPeerFault, FourGiBAnnouncementWaitsWithoutReservingIt) {
    ASSERT_TRUE(peer::sendAll(remote, header(0xFFFFFFFFu) + std::string(64 * 1024, 'h')));
    std::atomic<bool> returned{false};
    LumoError result = SUCCESS;
    std::string payload = "before";
    allocationWatch::largest = 0;
    allocationWatch::watching = true;
    std::thread receiver([&] {
        result = socket.receivePacket(payload);
        returned = true;
    });
    sleepMs(300);
    const std::size_t largest = allocationWatch::largest;
    EXPECT_FALSE(returned) << "a frame that is not complete must be waited for";
    peer::close(remote);
    remote = peer::none;
    receiver.join();
    allocationWatch::watching = false;
    EXPECT_EQ(result, NOT_CONNECTED);
    EXPECT_EQ(payload, "before");
    // What arrived is 64 KiB; storage in proportion to that is fine, the announced 4 GiB is not.
    EXPECT_LT(largest, std::size_t{1} << 20);
}

// --- Many hostile UDP senders ---------------------------------------------------------------------------------

// Sixteen senders each announce a 4 GiB packet and keep sending its continuation, about 200 MiB in all. What the
// object holds for incomplete packets stays within its 64 MiB limit (the heap is counted; a sanitizer's allocator
// shows 0), and a packet from another sender still comes through. The receive goes on after each failure (a
// continuation whose packet was dropped is UNKNOWN), as a receive callback would be started again.
TEST(UdpFault, ManyHostileSendersHoldBoundedMemory) {
    UdpSocket socket;
    ASSERT_EQ(socket.bind(0), SUCCESS);
    const std::size_t before = processCounts::now().heapBytes;
    std::atomic<bool> served{false};
    std::atomic<std::size_t> failures{0};
    std::thread receiver([&] {
        for (;;) {
            std::string payload;
            std::string senderIP;
            std::uint16_t senderPort = 0;
            const LumoError result = socket.receivePacket(payload, senderIP, senderPort);
            if (result == NOT_READY) return; // closed
            if (result == SUCCESS && payload == "still served") served = true;
            if (result != SUCCESS) ++failures;
        }
    });

    std::vector<peer::Handle> senders(16);
    std::vector<std::uint16_t> ports(senders.size());
    for (std::size_t i = 0; i < senders.size(); ++i) {
        senders[i] = peer::udpBind(ports[i]);
        ASSERT_NE(senders[i], peer::none);
    }
    const std::string start = header(0xFFFFFFFFu) + std::string(32768 - 5, 'h');
    const std::string more(32768, 'h');
    for (int round = 0; round < 400; ++round) {
        for (const peer::Handle sender : senders)
            (void)peer::udpSend(sender, socket.getLocalPort(), round == 0 ? start : more);
        std::this_thread::sleep_for(std::chrono::microseconds(300)); // lets the receive keep up with the sends
    }
    std::uint16_t alivePort = 0;
    const peer::Handle alive = peer::udpBind(alivePort);
    ASSERT_NE(alive, peer::none);
    for (int wait = 0; wait < 500 && !served; ++wait) {
        if (wait % 50 == 0) (void)peer::udpSend(alive, socket.getLocalPort(), peer::frameBytes("still served"));
        sleepMs(10);
    }
    const std::size_t held = processCounts::now().heapBytes;
    socket.close();
    receiver.join();
    std::cout << "heap in use during the flood: " << before << " -> " << held << " bytes; failed receives " << failures
              << "\n";
    EXPECT_TRUE(served) << "a packet after the flood must still arrive";
    // 64 MiB of kept bytes, and as much again for storage that has grown ahead of them.
    EXPECT_LT(held, before + (std::size_t{128} << 20));
    for (const peer::Handle sender : senders)
        peer::close(sender);
    peer::close(alive);
}

// --- Signals that interrupt blocked calls --------------------------------------------------------------------

std::atomic<int> signalsHandled{0};

void countSignal(int) {
    ++signalsHandled;
}

// A handler installed without SA_RESTART, so a blocked system call returns EINTR; put back afterwards.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &saved_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &saved_, nullptr); }
    // Sends the signal to every thread of the process, the library's own threads included.
    static void toEveryThread() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            const long tid = std::stol(entry.path().filename().string());
            ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
        }
    }
    static void storm(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            toEveryThread();
            sleepMs(5);
        }
    }

private:
    struct sigaction saved_ {};
};

TEST_F(TcpPeerFault, SignalsDuringABlockedReceiveLoseNoBytes) {
    const InterruptingSignal signal;
    const int before = signalsHandled;
    ASSERT_TRUE(peer::sendAll(remote, header(10) + "first"));
    std::string payload = "before";
    LumoError result = UNKNOWN;
    std::thread receiver([&] { result = socket.receivePacket(payload); });
    sleepMs(50);
    InterruptingSignal::storm(20);
    ASSERT_TRUE(peer::sendAll(remote, std::string("-half|")));
    const bool inTime = peer::finishesWithin(
        5000, [&] { receiver.join(); }, [&] { socket.close(); });
    EXPECT_TRUE(inTime);
    EXPECT_GT(signalsHandled, before);
    EXPECT_EQ(result, SUCCESS) << "a signal is not a receive failure";
    EXPECT_EQ(payload, "first-half");
}

TEST_F(TcpPeerFault, SignalsDuringABlockedSendLoseNoBytes) {
    const InterruptingSignal signal;
    const std::string big(16 << 20, 'b');
    LumoError result = UNKNOWN;
    std::thread sender([&] { result = socket.writePacket(big); });
    sleepMs(100);
    InterruptingSignal::storm(10);
    const std::string received = peer::receiveExactly(remote, big.size() + 6, 20000);
    // A send still blocked now would wait for good: closing ends it, and the test fails instead of hanging.
    EXPECT_TRUE(peer::finishesWithin(
        5000, [&] { sender.join(); }, [&] { socket.close(); }));
    EXPECT_EQ(result, SUCCESS);
    EXPECT_TRUE(received == peer::frameBytes(big)) << "received " << received.size() << " bytes";
}

// A connect that waits for an answer goes on waiting for what is left of its time-out when a signal arrives.
TEST(SignalFault, SignalsDuringTheConnectWaitDoNotEndItEarly) {
    const InterruptingSignal signal;
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port, 0);
    ASSERT_NE(listener, peer::none);
    // A listener that never accepts, with its backlog filled, leaves further connects unanswered.
    std::vector<peer::Handle> fillers;
    for (int i = 0; i < 8; ++i)
        fillers.push_back(peer::tcpConnectNonBlocking(port));
    sleepMs(100);
    TcpSocket socket;
    std::atomic<bool> waiting{true};
    std::thread storm([&] {
        while (waiting) {
            InterruptingSignal::toEveryThread();
            sleepMs(20);
        }
    });
    const auto start = Clock::now();
    const LumoError result = socket.connect(peer::loopback(), port, 600);
    const auto elapsed = Clock::now() - start;
    waiting = false;
    storm.join();
    EXPECT_EQ(result, TIMEOUT);
    EXPECT_GE(elapsed, std::chrono::milliseconds(550)) << "the wait ended at a signal";
    for (const peer::Handle filler : fillers)
        peer::close(filler);
    peer::close(listener);
}

TEST(SignalFault, SignalsDuringAcceptAndCallbackLoopsChangeNothing) {
    const InterruptingSignal signal;
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    const std::uint16_t port = peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    UdpSocket udp;
    ASSERT_EQ(udp.bind(0), SUCCESS);
    std::mutex mutex;
    std::vector<std::pair<std::string, LumoError>> datagrams;
    ASSERT_EQ(udp.receiveCallback([&](std::vector<std::uint8_t> payload, std::string, std::uint16_t, LumoError result) {
        std::lock_guard<std::mutex> lock(mutex);
        datagrams.emplace_back(std::string(payload.begin(), payload.end()), result);
    }),
              SUCCESS);
    sleepMs(50);
    InterruptingSignal::storm(20);

    const peer::Handle client = peer::tcpConnect(port);
    ASSERT_NE(client, peer::none);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u) << "the accept loop must survive the signals";
    EXPECT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, SUCCESS);

    UdpSocket sender;
    ASSERT_EQ(sender.bind(0), SUCCESS);
    ASSERT_EQ(sender.writePacket(peer::loopback(), udp.getLocalPort(), std::string("still here")), SUCCESS);
    for (int wait = 0; wait < 200; ++wait) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!datagrams.empty()) break;
        }
        sleepMs(10);
    }
    udp.close();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].first, "still here");
    EXPECT_EQ(datagrams[0].second, SUCCESS) << "the receive loop must not end on a signal";
    peer::close(client);
    listener.close();
}

} // namespace
