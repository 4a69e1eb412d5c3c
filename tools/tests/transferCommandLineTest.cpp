// SPDX-License-Identifier: MIT
// lumo serve, send and keygen on command lines that cannot work: each is refused with its reason and the documented
// status before any traffic, and a server whose port another program holds never claims to listen.
#include "toolRunner.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::Endpoint;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

// Runs lumo with arguments it has to refuse and checks the exit status, the reason on standard
// error, and that standard output never says "listening on". The first test holds a TCP and a UDP
// port itself and starts a server on each, expecting status 1. The second goes through a table of
// bad command lines, expecting status 2. runLumo blocks until the process ends, so the serve
// commands carry --idle to end a server that starts after all.
TEST(LumoServeStart, APortThatIsTakenFailsTheServerWithTheReason) {
    TempFolder folder;
    lumoUtils::sockets::TcpSocket tcp;
    // Port 0 lets the system choose a free port, so the test depends on no fixed number;
    // getLocalPort tells which one it was.
    ASSERT_EQ(tcp.listen(Endpoint::loopback(0), 1, false,
                         [](lumoUtils::sockets::TcpSocket* socket, lumoUtils::LumoError) { delete socket; }),
              SUCCESS);
    lumoUtils::sockets::UdpSocket udp;
    ASSERT_EQ(udp.bind(Endpoint::loopback(0)), SUCCESS);
    const std::pair<const char*, std::uint16_t> taken[] = {{"tcp", tcp.getLocalPort()}, {"udp", udp.getLocalPort()}};
    for (const auto& [protocol, port] : taken) {
        SCOPED_TRACE(protocol);
        const auto run = runLumo(folder, {"serve", "--protocol", protocol, "--port", std::to_string(port), "--dir",
                                          folder.path(), "--idle", "1"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(port) + " (in use)"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("listening on"), std::string::npos) << run.out;
    }
    // Closed only after the loop, since the port must stay taken while both servers try to start.
    tcp.close();
}

TEST(LumoTransferCommandLines, WordsThatCannotWorkAreRefusedWithTheReason) {
    TempFolder folder;
    // The file really exists, so a send row cannot fail merely because its file is missing.
    writeFile(folder.path("f"), "x");
    const std::string file = folder.path("f");
    // Some rows sit just past a limit: 65536 is one more than the largest 16-bit port, and
    // 16777216T, with T as 2^40, is 2^24 * 2^40 = 2^64, which would wrap to 0 in 64 bits. Others
    // hold an empty word, which reaches lumo as an argument because commandLine quotes each one.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"send", "--protocol", "sctp", "127.0.0.1", "9", file}, 2, "unknown protocol 'sctp'"},
        {{"send", "", "9", file}, 2, "HOST is empty"},
        {{"send", "--as", "", "127.0.0.1", "9", file}, 2, "--as is empty"},
        {{"send", "127.0.0.1", "65536", file}, 2, "bad port '65536'"},
        {{"serve", "--dir", "", "--idle", "1"}, 2, "--dir is empty"},
        {{"serve", "--max-size", "16777216T", "--idle", "1"}, 2, "bad size '16777216T'"},
        {{"serve", "--max-size", "K", "--idle", "1"}, 2, "bad size 'K'"},
        {{"keygen"}, 2, "expects one FILE"},
        {{"keygen", folder.path("a"), folder.path("b")}, 2, "expects one FILE"},
        {{"keygen", ""}, 2, "expects one FILE"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, entry.status) << run.err;
        EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("listening on"), std::string::npos) << run.out;
    }
    // The keygen row with two names must be refused before either file is created.
    EXPECT_FALSE(toolTest::exists(folder.path("a")));
    EXPECT_FALSE(toolTest::exists(folder.path("b")));
}

} // namespace
