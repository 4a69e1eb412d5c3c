// SPDX-License-Identifier: MIT
// lumo serve on a port that another program holds: it must fail with the reason, never run deaf or exit 0.
#include "toolRunner.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::Endpoint;
using toolTest::runLumo;
using toolTest::TempFolder;

TEST(LumoServeStart, APortThatIsTakenFailsTheServerWithTheReason) {
    TempFolder folder;
    lumoUtils::sockets::TcpSocket tcp;
    // Port 0 lets the system pick a free port, which getLocalPort() then reports. Both sockets
    // must stay open until the loop ends, or the ports would be free again. The callback owns any
    // socket it is handed, so it deletes it.
    ASSERT_EQ(tcp.listen(Endpoint::loopback(0), 1, false,
                         [](lumoUtils::sockets::TcpSocket* socket, lumoUtils::LumoError) { delete socket; }),
              SUCCESS);
    lumoUtils::sockets::UdpSocket udp;
    ASSERT_EQ(udp.bind(Endpoint::loopback(0)), SUCCESS);
    // TCP and UDP number their ports separately, so each port is tried with the protocol that
    // holds it.
    const std::pair<const char*, std::uint16_t> taken[] = {{"tcp", tcp.getLocalPort()}, {"udp", udp.getLocalPort()}};
    for (const auto& [protocol, port] : taken) {
        SCOPED_TRACE(protocol);
        const auto run = runLumo(folder, {"serve", "--protocol", protocol, "--port", std::to_string(port), "--dir",
                                          folder.path(), "--idle", "1"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(port) + " (in use)"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("listening on"), std::string::npos) << run.out;
    }
    tcp.close();
}

} // namespace
