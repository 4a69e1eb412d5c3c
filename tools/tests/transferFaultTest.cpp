// SPDX-License-Identifier: MIT
// serve and send where the system or the peer fails them (POSIX: plain sockets of the test hold ports and play a
// server that never answers or hangs up). Each must fail soon and say why.
#include "fileSender.hpp"
#include "peer.hpp"
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

TEST(LumoTransferFault, AServerOnAPortInUseFailsAndSaysSo) {
    TempFolder folder;
    std::uint16_t tcpPort = 0;
    const peer::Handle tcpTaken = peer::tcpListen(tcpPort);
    ASSERT_NE(tcpTaken, peer::none);
    std::uint16_t udpPort = 0;
    const peer::Handle udpTaken = peer::udpBind(udpPort);
    ASSERT_NE(udpTaken, peer::none);
    const std::string tcp = std::to_string(tcpPort);
    const std::string udp = std::to_string(udpPort);
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"serve", "--port", tcp, "--dir", folder.path(), "--idle", "1"},
         "cannot listen on TCP 127.0.0.1:" + tcp + " (in use)"},
        {{"serve", "--protocol", "udp", "--port", udp, "--dir", folder.path(), "--idle", "1"},
         "cannot bind UDP 127.0.0.1:" + udp + " (in use)"},
    };
    for (const auto& c : cases) {
        const toolTest::Run run = runLumo(folder, c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    peer::close(tcpTaken);
    peer::close(udpTaken);
}

// The server takes the connection and the header, then stays silent or hangs up: the file fails with the reason,
// within the answer time.
TEST(LumoTransferFault, ASenderWhoseServerStaysSilentOrHangsUpReportsTheFileFailed) {
    TempFolder folder;
    writeFile(folder.path("file"), "contents");
    const struct {
        bool hangUp;
        const char* reason;
    } cases[] = {{false, "no answer from the server"}, {true, "the server closed the connection"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::uint16_t port = 0;
        const peer::Handle listener = peer::tcpListen(port);
        ASSERT_NE(listener, peer::none);
        std::thread server([&] {
            const peer::Handle connection = peer::tcpAccept(listener);
            if (connection == peer::none) return;
            if (c.hangUp) {
                peer::receiveExactly(connection, 5, 2000); // the start of the header
            } else {
                peer::receiveUntilClosed(connection, 3000); // until the sender gives up
            }
            peer::close(connection);
        });
        lumoUtils::tool::SendOptions options;
        options.host = "127.0.0.1";
        options.port = port;
        options.answerTimeout = std::chrono::milliseconds(300);
        std::vector<lumoUtils::tool::SendReport> reports;
        std::string error;
        const bool sent = lumoUtils::tool::sendFiles(
            options, {folder.path("file")},
            [&](const lumoUtils::tool::SendReport& report) { reports.push_back(report); }, error);
        server.join();
        peer::close(listener);
        EXPECT_TRUE(sent) << error;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].ok);
        EXPECT_EQ(reports[0].reason, c.reason);
    }
}

} // namespace
