// SPDX-License-Identifier: MIT
// The sender against scripted loopback servers that close, stay silent, answer nonsense or refuse: every file gets
// its true outcome, and after a broken connection the later files are reported unsent instead of being sent into it.
#include "fileSender.hpp"

#include "secretChannel.hpp"
#include "toolRunner.hpp"
#include "transferProtocol.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::tool::SendOptions;
using lumoUtils::tool::SendReport;
using toolTest::TempFolder;
using toolTest::writeFile;

// What the scripted server does with the packet it received: the answer to send, or none, or to close.
struct Move {
    enum Kind { ANSWER, SILENCE, CLOSE } kind = ANSWER;
    std::string answer;
};
using Script = std::function<Move(std::size_t index, const std::string& packet)>;

// A TCP server that takes one connection and plays a script on its packets, on a thread of its own; it ends when
// the sender closes, the script closes, or the destructor closes the connection.
class ScriptedServer {
public:
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        auto handOver = std::make_shared<HandOver>();
        handOver_ = handOver;
        EXPECT_EQ(listener_.listen(Endpoint::loopback(0), 4, false,
                                   [handOver](TcpSocket* socket, lumoUtils::LumoError) {
                                       const std::lock_guard<std::mutex> lock(handOver->mutex);
                                       handOver->socket.reset(socket);
                                       handOver->arrived.notify_all();
                                   }),
                  SUCCESS);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        {
            const std::lock_guard<std::mutex> lock(handOver_->mutex);
            handOver_->done = true;
            if (handOver_->socket) handOver_->socket->close();
            handOver_->arrived.notify_all();
        }
        thread_.join();
        listener_.close();
    }
    std::uint16_t port() const { return listener_.getLocalPort(); }

private:
    struct HandOver {
        std::mutex mutex;
        std::condition_variable arrived;
        std::unique_ptr<TcpSocket> socket;
        bool done = false;
    };

    void run() {
        TcpSocket* socket = nullptr;
        {
            std::unique_lock<std::mutex> lock(handOver_->mutex);
            handOver_->arrived.wait_for(lock, std::chrono::seconds(10),
                                        [this] { return handOver_->socket != nullptr || handOver_->done; });
            socket = handOver_->socket.get();
            if (socket == nullptr || handOver_->done) return;
        }
        std::string packet;
        for (std::size_t index = 0; index < 64 && socket->receivePacket(packet) == SUCCESS; ++index) {
            const Move move = script_(index, packet);
            if (move.kind == Move::CLOSE) break;
            if (move.kind == Move::ANSWER && socket->writePacket(move.answer) != SUCCESS) break;
        }
        socket->close();
    }

    Script script_;
    TcpSocket listener_;
    std::shared_ptr<HandOver> handOver_;
    std::thread thread_;
};

bool isHeader(const std::string& packet) {
    return packet.compare(0, 12, "LUMO-FILE 1\n") == 0;
}

// A server that answers as lumo serve does, except at the first file's `step` (0: its header, 1: its data), where
// it makes `move`.
Script faultyAt(int step, Move move) {
    auto headers = std::make_shared<int>(0);
    return [=](std::size_t, const std::string& packet) {
        const bool header = isHeader(packet);
        if (header) ++*headers;
        if (*headers == 1 && (header ? 0 : 1) == step) return move;
        return Move{Move::ANSWER, header ? lumoUtils::tool::readyAnswer() : lumoUtils::tool::okAnswer()};
    };
}

class SenderPeers : public ::testing::Test {
protected:
    SenderPeers() {
        writeFile(folder.path("first"), "the first file");
        writeFile(folder.path("second"), "the second file");
    }
    // Sends both files to `server`; the reports, and whether sendFiles() succeeded.
    std::vector<SendReport> send(const ScriptedServer& server, bool& sent, std::string& error) {
        SendOptions options;
        options.host = "127.0.0.1";
        options.port = server.port();
        options.answerTimeout = std::chrono::milliseconds(300);
        options.secret = secret;
        std::vector<SendReport> reports;
        sent = lumoUtils::tool::sendFiles(
            options, {folder.path("first"), folder.path("second")},
            [&reports](const SendReport& report) { reports.push_back(report); }, error);
        return reports;
    }

    TempFolder folder;
    std::shared_ptr<const lumoUtils::tool::Secret> secret;
};

struct ServerFault {
    const char* label;
    int step;
    Move move;
    const char* reason; // the first file's
    bool secondIsSent;  // whether the connection is still of use for the second file
};

class SenderServerFaults : public SenderPeers, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(SenderServerFaults, TheFirstFileFailsWithTheReasonAndTheSecondOnlyIfTheConnectionHolds) {
    const ServerFault& fault = GetParam();
    ScriptedServer server(faultyAt(fault.step, fault.move));
    bool sent = false;
    std::string error;
    const auto reports = send(server, sent, error);
    ASSERT_TRUE(sent) << error;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[0].ok);
    EXPECT_EQ(reports[0].reason, fault.reason);
    if (fault.secondIsSent) {
        EXPECT_TRUE(reports[1].ok) << reports[1].reason;
    } else {
        EXPECT_FALSE(reports[1].ok);
        EXPECT_EQ(reports[1].reason, "not sent: the transfer broke off before it");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderServerFaults,
    ::testing::Values(
        ServerFault{"ClosesAtTheHeader", 0, {Move::CLOSE, ""}, "the server closed the connection", false},
        ServerFault{"SilentAtTheHeader", 0, {Move::SILENCE, ""}, "no answer from the server", false},
        ServerFault{"NonsenseAtTheHeader", 0, {Move::ANSWER, "HELLO"}, "unexpected answer from the server", false},
        ServerFault{"OkForTheHeader", 0, {Move::ANSWER, "OK"}, "unexpected answer from the server", false},
        ServerFault{"ReadyForTheData", 1, {Move::ANSWER, "READY"}, "unexpected answer from the server", false},
        ServerFault{"ClosesAtTheData", 1, {Move::CLOSE, ""}, "the server closed the connection", false},
        ServerFault{"WantsASecret", 0, {Move::ANSWER, "ERROR secret required"}, "refused: secret required", false},
        ServerFault{"RefusesTheHeader", 0, {Move::ANSWER, "ERROR file exists"}, "refused: file exists", true},
        ServerFault{"RefusesTheData", 1, {Move::ANSWER, "ERROR crc mismatch"}, "refused: crc mismatch", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// A file that shrinks between its header and its data is not passed off as complete: the sender stops and says so.
TEST_F(SenderPeers, AFileThatShrinksAfterItsHeaderIsReportedAsChanged) {
    const std::string path = folder.path("first");
    ScriptedServer server([path](std::size_t index, const std::string&) {
        std::error_code failure;
        if (index == 0) std::filesystem::resize_file(path, 0, failure);
        EXPECT_FALSE(failure) << failure.message();
        return Move{Move::ANSWER, index == 0 ? lumoUtils::tool::readyAnswer() : lumoUtils::tool::okAnswer()};
    });
    bool sent = false;
    std::string error;
    const auto reports = send(server, sent, error);
    ASSERT_TRUE(sent) << error;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[0].ok);
    EXPECT_EQ(reports[0].reason, path + " changed while it was sent");
    EXPECT_EQ(reports[1].reason, "not sent: the transfer broke off before it");
}

// A path that is not a regular file is refused before any connection is made.
TEST_F(SenderPeers, AFolderIsRefusedBeforeConnecting) {
    SendOptions options;
    options.host = "127.0.0.1";
    options.port = 1;
    std::string error;
    EXPECT_FALSE(lumoUtils::tool::sendFiles(options, {folder.path()}, nullptr, error));
    EXPECT_EQ(error, "cannot read " + folder.path() + ": not a regular file");
}

class SealedSenderPeers : public SenderPeers {
protected:
    void SetUp() override {
        if (!lumoUtils::tool::encryptionAvailable()) GTEST_SKIP() << lumoUtils::tool::noEncryptionMessage;
        std::array<std::uint8_t, lumoUtils::tool::secretSize> bytes{};
        bytes.fill(0x5A);
        auto shared = std::make_shared<lumoUtils::tool::Secret>();
        shared->assign(bytes);
        secret = shared;
    }
};

// A handshake that the server breaks off or answers wrongly sends nothing and fails sendFiles() itself.
TEST_F(SealedSenderPeers, ABrokenHandshakeSendsNoFile) {
    const std::vector<std::pair<Script, std::string>> servers{
        {[](std::size_t, const std::string&) {
             return Move{Move::CLOSE, ""};
         },
         "the server closed the connection"},
        {[](std::size_t, const std::string&) {
             return Move{Move::SILENCE, ""};
         },
         "no answer from the server"},
        {[](std::size_t, const std::string&) {
             return Move{Move::ANSWER, "LUMO-FILE 2\nshort"};
         },
         ""},
    };
    for (const auto& [script, expected] : servers) {
        ScriptedServer server(script);
        bool sent = true;
        std::string error;
        const auto reports = send(server, sent, error);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(reports.empty());
        EXPECT_FALSE(error.empty());
        if (!expected.empty()) {
            EXPECT_EQ(error, expected);
        }
    }
}

// After a good handshake, an answer that is not sealed (injected by someone on the path) is not believed.
TEST_F(SealedSenderPeers, AnAnswerThatIsNotSealedFailsTheFile) {
    auto channel = std::make_shared<lumoUtils::tool::SecretChannel>(*secret);
    ScriptedServer server([channel](std::size_t index, const std::string& packet) {
        std::string reply;
        if (index == 0) {
            EXPECT_TRUE(channel->challenge(packet, reply));
        } else if (index == 1) {
            EXPECT_TRUE(channel->checkClient(packet, reply));
        }
        if (index >= 2) reply = lumoUtils::tool::readyAnswer();
        return Move{Move::ANSWER, reply};
    });
    bool sent = false;
    std::string error;
    const auto reports = send(server, sent, error);
    ASSERT_TRUE(sent) << error;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].reason, "an answer from the server failed authentication");
    EXPECT_EQ(reports[1].reason, "not sent: the transfer broke off before it");
}

} // namespace
