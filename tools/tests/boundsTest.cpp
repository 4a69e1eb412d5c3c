// SPDX-License-Identifier: MIT
// Peers that try to exhaust lumo serve: too many connections, connections that never speak, a flood of UDP senders.
// Each bound must hold, and a real sender must still get through afterwards.
#include "toolRunner.hpp"

#include "transferProtocol.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::TcpSocket;
using toolTest::Background;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

// A raw connection to the server that only listens: what the server sends, and whether it closed.
class Listener {
public:
    explicit Listener(std::uint16_t port) {
        connected_ = socket_.connectToIP("127.0.0.1", port, 5000) == SUCCESS;
        if (!connected_) return;
        socket_.receiveCallback([this](std::vector<std::uint8_t> payload, TcpSocket*, lumoUtils::LumoError result) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (result == SUCCESS) {
                received_.emplace_back(payload.begin(), payload.end());
            } else {
                closed_ = true;
            }
            changed_.notify_all();
        });
    }
    ~Listener() { socket_.close(); }
    bool connected() const { return connected_; }
    /// Whether the server closed the connection within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return closed_; });
    }
    std::vector<std::string> received() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    TcpSocket socket_;
    bool connected_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    bool closed_ = false;
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

class ServerBounds : public ::testing::Test {
protected:
    ServerBounds() {
        std::filesystem::create_directories(folder.path("out"));
        writeFile(folder.path("real"), "a real file");
    }
    // A server whose quiet connections are dropped after `quietMs` (only tests shorten the 30 s).
    std::unique_ptr<Background> serve(const std::string& quietMs, std::vector<std::string> extra) {
        toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", quietMs);
        std::vector<std::string> args{"serve", "--port", "0", "--dir", folder.path("out"), "--idle", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<Background>(folder, args);
        port = server->port(); // the server has started and read its environment
        toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", "");
        return server;
    }
    toolTest::Run sendReal(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"send"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& word : {std::string("127.0.0.1"), std::to_string(port), folder.path("real")})
            args.push_back(word);
        return runLumo(folder, args);
    }

    TempFolder folder;
    std::uint16_t port = 0;
};

TEST_F(ServerBounds, ConnectionsOverTheLimitsAreClosedAtOnceWithOneLogLine) {
    const struct {
        const char* maxClients;
        std::size_t open;
        const char* answer;
        const char* logLine;
    } cases[] = {{"3", 3, "ERROR too many connections", "3 connections are open (--max-clients)"},
                 {"64", 8, "ERROR too many connections from 127.0.0.1", "8 connections from that address are open"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.logLine);
        auto server = serve("60000", {"--max-clients", entry.maxClients});
        ASSERT_NE(port, 0);
        std::vector<std::unique_ptr<Listener>> idle;
        for (std::size_t index = 0; index < entry.open; ++index) {
            idle.push_back(std::make_unique<Listener>(port));
            ASSERT_TRUE(idle.back()->connected());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every one of them accepted
        for (int extra = 0; extra < 5; ++extra) {
            Listener refused(port);
            ASSERT_TRUE(refused.connected());
            EXPECT_TRUE(refused.closedWithin(std::chrono::seconds(5)));
            EXPECT_EQ(refused.received(), std::vector<std::string>{entry.answer});
        }
        for (const auto& listener : idle)
            EXPECT_FALSE(listener->closedWithin(std::chrono::milliseconds(1))) << "the open ones stay";
        idle.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server sees them go
        const auto real = sendReal();
        EXPECT_EQ(real.status, 0) << real.err;
        const auto served = server->wait();
        EXPECT_EQ(count(served.out, entry.logLine), 1u) << "rate-limited:\n" << served.out;
        std::filesystem::remove(folder.path("out/real"));
    }
}

TEST_F(ServerBounds, ConnectionsThatNeverSendAPacketAreDroppedAndTheirPlaceTaken) {
    auto server = serve("400", {"--max-clients", "4"});
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<Listener>> idle;
    for (int index = 0; index < 4; ++index)
        idle.push_back(std::make_unique<Listener>(port));
    for (const auto& listener : idle) {
        EXPECT_TRUE(listener->closedWithin(std::chrono::seconds(5)));
        EXPECT_TRUE(listener->received().empty()) << "no file, so no answer";
    }
    const auto real = sendReal();
    EXPECT_EQ(real.status, 0) << real.err;
    const auto served = server->wait();
    EXPECT_EQ(served.status, 0) << served.out;
    EXPECT_NE(served.out.find("dropped a connection from 127.0.0.1: no packet for 0.4 s"), std::string::npos)
        << served.out;
    EXPECT_EQ(readFile(folder.path("out/real")), "a real file");
}

TEST_F(ServerBounds, AFloodOfUdpSendersNeverLocksOutARealOne) {
    auto server = serve("60000", {"--protocol", "udp", "--max-clients", "16"});
    ASSERT_NE(port, 0);
    // 64 senders, each announcing a file that never comes: the table holds 16, the least recently active goes.
    std::vector<std::unique_ptr<lumoUtils::sockets::UdpSocket>> strangers;
    const std::string header = "LUMO-FILE 1\nname=never\nsize=1000000\ncrc32=00000000\ncodec=none\n";
    for (int index = 0; index < 64; ++index) {
        strangers.push_back(std::make_unique<lumoUtils::sockets::UdpSocket>());
        ASSERT_EQ(strangers.back()->bind(0), SUCCESS);
        ASSERT_EQ(strangers.back()->writePacket(lumoUtils::sockets::convertIP("127.0.0.1"), port, header), SUCCESS);
        (void)strangers.back()->writePacket(lumoUtils::sockets::convertIP("127.0.0.1"), port, std::string("noise"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto real = sendReal({"--protocol", "udp"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_TRUE(server->waitForOutput("received real 11 ok", std::chrono::seconds(10)));
    const auto served = server->wait();
    EXPECT_EQ(readFile(folder.path("out/real")), "a real file");
    // 48 senders were forgotten: one line a second says so; the 16 left fail when the server stops.
    EXPECT_GE(count(served.out, "forgot the sender 127.0.0.1:"), 1u) << served.out;
    EXPECT_LE(count(served.out, "forgot the sender 127.0.0.1:"), 4u) << served.out;
    EXPECT_LE(count(served.out, "received never 1000000 failed"), 16u) << served.out;
    EXPECT_EQ(served.status, 1) << "the strangers' files failed";
}

// The peak resident memory of a process so far, in bytes (Linux: VmHWM in /proc); 0 where it cannot be read.
std::uint64_t peakResident(long process) {
    const std::string status = readFile("/proc/" + std::to_string(process) + "/status");
    const auto at = status.find("VmHWM:");
    if (at == std::string::npos) return 0;
    return std::stoull(status.substr(at + 6)) * 1024;
}

std::string frameHeader(std::uint32_t length) {
    std::string header(1, '\x7C');
    for (int shift = 24; shift >= 0; shift -= 8)
        header += static_cast<char>((length >> shift) & 0xFFu);
    return header;
}

// What one hostile connection does, by its number.
void behaveBadly(int index, std::uint16_t port, const std::atomic<bool>& stop) {
    // From 127.0.0.2 to 127.0.0.9: eight peers of eight connections each, none of them the real sender's address.
    const int connection = toolTest::system::connectFrom("127.0.0." + std::to_string(2 + index % 8), port);
    if (connection < 0) return;
    const std::string chunk(64 * 1024, 'x');
    const auto send = [connection](const std::string& bytes) { return toolTest::system::sendAll(connection, bytes); };
    const auto packet = [](const std::string& payload) {
        return frameHeader(static_cast<std::uint32_t>(payload.size())) + payload + "\x7C";
    };
    bool alive = true;
    switch (index % 4) {
    case 0: // a packet announced as almost 4 GiB, streamed as fast as the server takes it: 48 MiB
        alive = send(frameHeader(0xFFFFFFF0u));
        for (int sent = 0; sent < 768 && alive && !stop; ++sent)
            alive = send(chunk);
        break;
    case 1: // huge files announced, and garbage
        for (int header = 0; header < 50 && alive && !stop; ++header)
            alive = send(packet("LUMO-FILE 1\nname=big" + std::to_string(header) +
                                "\nsize=18446744073709551615\ncrc32=00000000\ncodec=none\n")) &&
                    send(packet(chunk.substr(0, 1000)));
        break;
    case 2: // a slow drip into a packet of 1 MiB
        alive = send(frameHeader(1u << 20));
        for (int drop = 0; drop < 40 && alive && !stop; ++drop) {
            alive = send(chunk.substr(0, 100));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
    default: // idle
        break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    toolTest::system::closeConnection(connection);
}

TEST_F(ServerBounds, SixtyFourHostileConnectionsStayWithinTheMemoryBoundAndARealFileArrives) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs a POSIX system with /proc and 127.0.0.0/8";
    const std::string real = toolTest::binaryBytes(8u << 20, 11);
    writeFile(folder.path("real"), real);
    const long process =
        toolTest::system::start({"serve", "--port", "0", "--bind", "0.0.0.0", "--insecure", "--max-clients", "80",
                                 "--dir", folder.path("out"), "--count", "1", "--idle", "10"},
                                folder.path("serve.out"), folder.path("serve.err"));
    const auto started = std::chrono::steady_clock::now();
    while (readFile(folder.path("serve.out")).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string first = readFile(folder.path("serve.out"));
    ASSERT_EQ(first.rfind("listening on 0.0.0.0:", 0), 0u) << first;
    port = static_cast<std::uint16_t>(std::stoul(first.substr(first.rfind(':') + 1)));
    const int probe = toolTest::system::connectFrom("127.0.0.2", port);
    if (probe >= 0) toolTest::system::closeConnection(probe);
    if (peakResident(process) == 0 || probe < 0) {
        toolTest::system::terminate(process);
        toolTest::system::waitFor(process, std::chrono::seconds(10));
        GTEST_SKIP() << "no VmHWM in /proc, or no connections from 127.0.0.2, here";
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> hostile;
    for (int index = 0; index < 64; ++index)
        hostile.emplace_back(behaveBadly, index, port, std::cref(stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = sendReal();
    std::uint64_t peak = peakResident(process);
    stop = true;
    for (std::thread& thread : hostile)
        thread.join();
    const int status = toolTest::system::waitFor(process, std::chrono::seconds(20));
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(status, 1) << "the strangers' files failed, the real one counted: "
                         << readFile(folder.path("serve.out")).substr(0, 3000);
    EXPECT_TRUE(readFile(folder.path("out/real")) == real) << "the real file arrived intact";
    // 64 MiB for the program, and at most two packets of the largest size per connection.
    const std::uint64_t packet = lumoUtils::tool::plainPacketLimit();
    const std::uint64_t bound = (64u << 20) + 2 * packet * 64;
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, bound) << "peak resident " << (peak >> 20) << " MiB";
    std::printf("peak resident of the server: %llu MiB (bound %llu MiB)\n", static_cast<unsigned long long>(peak >> 20),
                static_cast<unsigned long long>(bound >> 20));
}

} // namespace
