// SPDX-License-Identifier: MIT
// UDP packet throughput on loopback: lumo_sockets' writePacket/receivePacket (and writePacketAsync) against a plain
// POSIX sendto/recvfrom loop of the same datagrams (frames cut into 32768-byte datagrams). Loss is reported as a
// counter.
#include <lumoUtils/sockets.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::UdpSocket;

// Datagram limit for the plain loop, used both to cut frames when sending and as the most bytes
// taken by one recvfrom.
constexpr std::size_t datagramSize = 32768;

// The result is already in network byte order, so it goes into `sin_addr` and to the library calls
// without another conversion.
std::uint32_t loopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

// Packets per timed batch: about 1 MiB in flight, well inside the receive buffer, so a batch is not lost for
// want of buffer space alone.
std::int64_t batchFor(std::int64_t size) {
    // The 6 is the framing added to a payload. For 1024 bytes this gives 1048576 / 1030 = 1018
    // packets, for 32768 bytes 31, for 102400 bytes 10. A size above the budget divides to 0,
    // which the next line raises to 1 so that an iteration still sends something.
    const std::int64_t batch = (std::int64_t(1) << 20) / (size + 6);
    return batch < 1 ? 1 : batch;
}

// Waits until `counter` reaches `target` or stops moving for 100 ms (datagrams were lost).
void settle(const std::atomic<std::int64_t>& counter, std::int64_t target) {
    std::int64_t last = counter.load(std::memory_order_acquire);
    // The limit is on silence, not on total time: it restarts whenever the counter moves, so a
    // slow but steady receiver is waited for until the target.
    auto lastChange = std::chrono::steady_clock::now();
    while (last < target) {
        std::this_thread::yield();
        const std::int64_t now = counter.load(std::memory_order_acquire);
        if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(100)) {
            return;
        }
    }
}

// Rates are built from packets that arrived and from payload bytes without framing, so lost
// packets lower the throughput. With 1018 sent and 1000 received, loss is 1 - 1000/1018, about
// 0.018. The zero test avoids dividing by zero when nothing was sent.
void finish(benchmark::State& state, std::int64_t sent, std::int64_t received, std::int64_t size) {
    state.SetItemsProcessed(received);
    state.SetBytesProcessed(received * size);
    state.counters["loss"] = sent == 0 ? 0.0 : 1.0 - static_cast<double>(received) / static_cast<double>(sent);
}

// A library sender to a library receiver; `send` is writePacket or writePacketAsync.
template <typename Send> void libraryToLibrary(benchmark::State& state, Send send) {
    const std::int64_t size = state.range(0);
    UdpSocket sender;
    UdpSocket receiver;
    // Leaving here is possible because the reader thread does not exist yet; a joinable
    // std::thread must not be destroyed.
    if (sender.bind(0) != SUCCESS || receiver.bind(0) != SUCCESS) return state.SkipWithError("bind failed");
    const std::uint16_t port = receiver.getLocalPort();
    std::atomic<std::int64_t> received{0};
    std::thread reader([&] {
        std::string payload;
        std::string senderIP;
        std::uint16_t senderPort = 0;
        for (;;) {
            const lumoUtils::LumoError result = receiver.receivePacket(payload, senderIP, senderPort);
            if (result == SUCCESS) {
                // Pairs with the acquire load in `settle`. Other failures than NOT_READY are
                // passed over and the loop receives again.
                received.fetch_add(1, std::memory_order_release);
            } else if (result == lumoUtils::NOT_READY) {
                break; // closed
            }
        }
    });
    const std::string payload(static_cast<std::size_t>(size), 'u');
    const std::int64_t batch = batchFor(size);
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i)
            send(sender, port, payload);
        // Both counts run over the whole benchmark, not per batch, so the target is the running
        // total. The send results are not looked at: a failed send counts as sent and shows up as
        // loss.
        sent += batch;
        settle(received, sent);
    }
    // Closing comes before joining, since the reader leaves its loop on the NOT_READY that
    // follows; joining first would wait forever.
    receiver.close();
    reader.join();
    finish(state, sent, received.load(), size);
}

void BM_UdpPacket_Library(benchmark::State& state) {
    libraryToLibrary(state, [](UdpSocket& socket, std::uint16_t port, const std::string& payload) {
        socket.writePacket(loopbackAddress(), port, payload);
    });
}

// Queued sends: the caller only copies and queues; the worker frames and sends.
void BM_UdpPacket_LibraryAsync(benchmark::State& state) {
    // Queueing alone does not end an iteration: `settle` still waits for arrival, so the timing
    // includes the worker's sending.
    libraryToLibrary(state, [](UdpSocket& socket, std::uint16_t port, const std::string& payload) {
        socket.writePacketAsync(loopbackAddress(), port, payload);
    });
}

void BM_UdpPacket_PlainPosix(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopbackAddress();
    socklen_t length = sizeof(address);
    // Port 0 lets the system choose; getsockname then writes the chosen port into `address`, which
    // from here on is the destination for sendto.
    if (::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(sender);
        ::close(receiver);
        return state.SkipWithError("bind failed");
    }
    // The same buffer request as the library makes.
    const int request = 0x40000000;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &request, sizeof(request));
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &request, sizeof(request));
    // One marker byte, four length bytes, the payload and a closing marker byte.
    const std::int64_t frameSize = size + 6;
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<char> buffer(datagramSize + 4);
        std::int64_t bytes = 0;
        // 20 ms. Without a timeout the reader could stay blocked in recvfrom after the last
        // datagram, never see `stop`, and hang the join.
        timeval limit{0, 20000};
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        while (!stop.load(std::memory_order_acquire)) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof(from);
            const ssize_t n =
                ::recvfrom(receiver, buffer.data(), datagramSize, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n < 0) continue;
            bytes += n;
            // Frames are counted by bytes, as one may span several datagrams. A 102400-byte
            // payload makes a 102406-byte frame: after three full datagrams 98304 / 102406 is
            // still 0, and the last 4102 bytes make it 1.
            received.store(bytes / frameSize, std::memory_order_release);
        }
    });
    const std::string payload(static_cast<std::size_t>(size), 'u');
    const std::int64_t batch = batchFor(size);
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) {
            // The same work as a framed packet: one buffer, then datagrams of at most 32768 bytes.
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(frameSize));
            frame[0] = 0x7C;
            // Length, most significant byte first: 102400 is stored as 00 01 90 00.
            frame[1] = static_cast<std::uint8_t>(size >> 24);
            frame[2] = static_cast<std::uint8_t>(size >> 16);
            frame[3] = static_cast<std::uint8_t>(size >> 8);
            frame[4] = static_cast<std::uint8_t>(size);
            std::memcpy(frame.data() + 5, payload.data(), payload.size());
            frame.back() = 0x7C;
            for (std::size_t offset = 0; offset < frame.size(); offset += datagramSize) {
                const std::size_t chunk = std::min(datagramSize, frame.size() - offset);
                ::sendto(sender, frame.data() + offset, chunk, 0, reinterpret_cast<sockaddr*>(&address),
                         sizeof(address));
            }
        }
        sent += batch;
        settle(received, sent);
    }
    // The sockets stay open until the reader is joined, because it still uses the receiving
    // descriptor until it sees the flag.
    stop.store(true, std::memory_order_release);
    reader.join();
    ::close(sender);
    ::close(receiver);
    finish(state, sent, received.load(), size);
}

} // namespace

// Wall-clock time is used because receiving runs on another thread, which the main thread's CPU
// time would leave out.
BENCHMARK(BM_UdpPacket_Library)->Arg(1024)->Arg(32 << 10)->Arg(100 << 10)->UseRealTime();
BENCHMARK(BM_UdpPacket_LibraryAsync)->Arg(1024)->Arg(32 << 10)->Arg(100 << 10)->UseRealTime();
BENCHMARK(BM_UdpPacket_PlainPosix)->Arg(1024)->Arg(32 << 10)->Arg(100 << 10)->UseRealTime();

BENCHMARK_MAIN();
