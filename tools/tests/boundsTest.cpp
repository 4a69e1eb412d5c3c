// SPDX-License-Identifier: MIT
// Peers that try to exhaust lumo serve: too many connections, connections that never speak, a flood of UDP senders.
// Each bound must hold, and a real sender must still get through afterwards.
#include "toolRunner.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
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

} // namespace
