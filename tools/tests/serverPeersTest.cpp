// SPDX-License-Identifier: MIT
// The file servers run in the test's own process, fed by raw loopback peers: a port that cannot be had, strangers'
// packets that start no file, datagrams that hold no packet, and sealed senders that restart or pause between
// files. Each must leave the server storing the next real file, and never store a stranger's bytes.
#include "crc32.hpp"
#include "fileServer.hpp"
#include "secretChannel.hpp"
#include "toolRunner.hpp"
#include "transferProtocol.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::UdpSocket;
using lumoUtils::tool::FileReport;
using lumoUtils::tool::FileServer;
using lumoUtils::tool::ServeOptions;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::TempFolder;

std::string header(const std::string& name, const std::string& content) {
    return lumoUtils::tool::buildHeader({name, content.size(), lumoUtils::tool::crc32(content)});
}

// A server of the test's process with what it reported and logged; poll() runs while the test waits.
class RunningServer {
public:
    explicit RunningServer(ServeOptions options) {
        server_ = FileServer::create(
            options,
            [this](const FileReport& report) {
                const std::lock_guard<std::mutex> lock(mutex_);
                reports_.push_back(report);
                changed_.notify_all();
            },
            [this](const std::string& line) {
                const std::lock_guard<std::mutex> lock(mutex_);
                notes_.push_back(line);
            });
        std::string error;
        started_ = server_->start(error);
        EXPECT_TRUE(started_) << error;
    }
    ~RunningServer() { server_->stop(); }

    bool started() const { return started_; }
    Endpoint endpoint() const { return Endpoint::loopback(server_->port()); }
    std::uint16_t port() const { return server_->port(); }

    /// Waits at most 10 s, polling, until `count` reports came; all reports so far.
    std::vector<FileReport> waitForReports(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock<std::mutex> lock(mutex_);
        while (reports_.size() < count && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            server_->poll();
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
        return reports_;
    }
    std::vector<std::string> notes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }

private:
    std::unique_ptr<FileServer> server_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FileReport> reports_;
    std::vector<std::string> notes_;
};

ServeOptions options(const TempFolder& folder, bool udp) {
    ServeOptions result;
    result.port = 0;
    result.udp = udp;
    result.folder = folder.path();
    return result;
}

// A UDP sender on the loopback address.
class UdpPeer {
public:
    explicit UdpPeer(Endpoint to) : to_(to) { EXPECT_EQ(socket_.bind(Endpoint::loopback(0)), SUCCESS); }
    void packet(const std::string& payload) { EXPECT_EQ(socket_.writePacket(to_, payload), SUCCESS); }
    void datagram(const std::string& bytes) { EXPECT_EQ(socket_.write(to_, bytes.data(), bytes.size()), SUCCESS); }
    void file(const std::string& name, const std::string& content) {
        packet(header(name, content));
        packet(content);
    }

private:
    Endpoint to_;
    UdpSocket socket_;
};

struct BindCase {
    const char* label;
    bool udp;
    bool samePort; // the port of a server that runs already
    const char* address;
    const char* error;
};

class ServerStart : public ::testing::TestWithParam<BindCase> {};

// A server that cannot have its address says why and does not claim to run.
TEST_P(ServerStart, FailsWithTheReasonWhenTheAddressCannotBeHad) {
    const BindCase& param = GetParam();
    TempFolder folder;
    RunningServer first(options(folder, param.udp));
    ASSERT_TRUE(first.started());
    ServeOptions second = options(folder, param.udp);
    second.bindAddress = param.address;
    if (param.samePort) second.port = first.port();
    auto server = FileServer::create(second, nullptr);
    std::string error;
    EXPECT_FALSE(server->start(error));
    EXPECT_NE(error.find(param.error), std::string::npos) << error;
    server->stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerStart,
                         ::testing::Values(BindCase{"TcpPortTaken", false, true, "127.0.0.1", "(in use)"},
                                           BindCase{"UdpPortTaken", true, true, "127.0.0.1", "(in use)"},
                                           BindCase{"TcpNameForAddress", false, false, "localhost", "not a numeric"},
                                           BindCase{"UdpNameForAddress", true, false, "localhost", "not a numeric"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Packets that are not a header, from a sender with no file going, write nothing and take no slot; their log lines
// are limited to one a second, and the next line counts those left out.
TEST(UdpServerPeers, PacketsThatStartNoFileAreDroppedWithRateLimitedLines) {
    TempFolder folder;
    RunningServer server(options(folder, true));
    ASSERT_TRUE(server.started());
    UdpPeer stranger(server.endpoint());
    const std::vector<std::string> strays{"plain bytes", "LUMO-FILE 1", "LUMO-FILE 2\nname=x\n", "OK",
                                          std::string(3, '\0')};
    for (const std::string& stray : strays)
        stranger.packet(stray);
    stranger.file("after", "the real file");
    auto reports = server.waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ok) << reports[0].reason;
    EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"after"});
    EXPECT_EQ(readFile(folder.path("after")), "the real file");
    ASSERT_EQ(server.notes().size(), 1u);
    EXPECT_NE(server.notes()[0].find("starts no file"), std::string::npos) << server.notes()[0];

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    stranger.packet("one more");
    stranger.file("last", "x");
    reports = server.waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    const auto notes = server.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("(and " + std::to_string(strays.size() - 1) + " more like it)"), std::string::npos)
        << notes[1];
}

// Datagrams that hold no packet (empty, unframed, cut short, announcing more than a packet may hold) are no packet
// and no end of the receive loop: the server stores the files that follow.
TEST(UdpServerPeers, DatagramsThatHoldNoPacketLeaveTheServerReceiving) {
    TempFolder folder;
    RunningServer server(options(folder, true));
    ASSERT_TRUE(server.started());
    UdpPeer peer(server.endpoint());
    const std::vector<std::string> datagrams{"", "unframed",
                                             std::string("\x7C\x00\x00\x00\x09"
                                                         "abc",
                                                         8),
                                             std::string("\x7C\x7F\xFF\xFF\xFF"
                                                         "abc",
                                                         8),
                                             std::string(1, '\x7C')};
    for (std::size_t round = 0; round < datagrams.size(); ++round) {
        peer.datagram(datagrams[round]);
        peer.file("file" + std::to_string(round), "round " + std::to_string(round));
        const auto reports = server.waitForReports(round + 1);
        ASSERT_EQ(reports.size(), round + 1) << "no file after datagram " << round;
        EXPECT_TRUE(reports.back().ok) << reports.back().reason;
    }
    EXPECT_EQ(listFolder(folder.path()).size(), datagrams.size());
}

class SealedUdpServerPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumoUtils::tool::encryptionAvailable()) GTEST_SKIP() << lumoUtils::tool::noEncryptionMessage;
        std::array<std::uint8_t, lumoUtils::tool::secretSize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        secret->assign(bytes);
    }
    ServeOptions sealedOptions() {
        ServeOptions result = options(folder, true);
        result.secret = secret;
        return result;
    }
    std::string seal(lumoUtils::tool::UdpSealer& sealer, const std::string& plain) {
        std::string sealed;
        EXPECT_TRUE(sealer.seal(plain, sealed));
        return sealed;
    }

    TempFolder folder;
    std::shared_ptr<lumoUtils::tool::Secret> secret = std::make_shared<lumoUtils::tool::Secret>();
};

// A sender that begins a new transfer (a new salt) in the middle of a file ends that file as failed, and the new
// transfer's file is stored.
TEST_F(SealedUdpServerPeers, ANewTransferFromTheSameSenderFailsTheFileInProgress) {
    RunningServer server(sealedOptions());
    ASSERT_TRUE(server.started());
    UdpPeer peer(server.endpoint());
    lumoUtils::tool::UdpSealer first(*secret);
    peer.packet(seal(first, lumoUtils::tool::buildHeader({"cut", 10, 0})));
    peer.packet(seal(first, "12345"));
    lumoUtils::tool::UdpSealer second(*secret);
    peer.packet(seal(second, header("whole", "all of it")));
    peer.packet(seal(second, "all of it"));
    const auto reports = server.waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "cut");
    EXPECT_FALSE(reports[0].ok);
    EXPECT_NE(reports[0].reason.find("began another transfer"), std::string::npos) << reports[0].reason;
    EXPECT_EQ(reports[1].name, "whole");
    EXPECT_TRUE(reports[1].ok) << reports[1].reason;
    EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"whole"});
}

// Between two files of one sealed transfer, a packet that starts no file is dropped, and the sender keeps its place
// in the sequence: the next file of the transfer is still taken.
TEST_F(SealedUdpServerPeers, APacketBetweenFilesKeepsTheTransfersSequence) {
    RunningServer server(sealedOptions());
    ASSERT_TRUE(server.started());
    UdpPeer peer(server.endpoint());
    lumoUtils::tool::UdpSealer sealer(*secret);
    peer.packet(seal(sealer, header("one", "first")));
    peer.packet(seal(sealer, "first"));
    peer.packet(seal(sealer, "no header"));
    peer.packet(seal(sealer, header("two", "second")));
    peer.packet(seal(sealer, "second"));
    const auto reports = server.waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].ok) << reports[0].reason;
    EXPECT_TRUE(reports[1].ok) << reports[1].reason;
    EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(readFile(folder.path("two")), "second");
}

} // namespace
