// SPDX-License-Identifier: MIT
// Single system calls of the socket library failed on purpose (POSIX, through interposed calls): a connect that
// fails at once instead of going under way, and UDP receives that would block or report an error.
#include "lumoTestSupport.hpp"
#include "peer.hpp"
#include "systemCallFaults.hpp"
#include "udpPeer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/socket.h>

#ifdef __linux__
// The library takes UDP datagrams several at a time with recvmmsg where the system has it. In this program that
// call takes one datagram through recvmsg, so the faults injected into recvmsg reach the library's receives.
extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec*) {
    if (count == 0) return 0;
    const ssize_t received = ::recvmsg(fd, &messages[0].msg_hdr, flags & ~MSG_WAITFORONE);
    if (received < 0) return -1;
    messages[0].msg_len = static_cast<unsigned>(received);
    return 1;
}
#endif

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;
namespace faults = lumoTest::faults;

// A connect refused before it is under way gives the error, keeps no descriptor, and leaves the object ready for
// the next connect.
TEST(TcpConnectFault, AConnectThatFailsAtOnceGivesItsErrorAndKeepsNothing) {
    const struct {
        const char* what;
        int error;
        LumoError expected;
    } cases[] = {
        {"refused", ECONNREFUSED, CONNECTION_FAILED},
        {"no route", ENETUNREACH, CONNECTION_FAILED},
    };
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TcpSocket socket;
        const int before = peer::openDescriptorCount();
        faults::arm({faults::Call::connect, 1, faults::Effect::fail, c.error});
        EXPECT_EQ(socket.connect(peer::loopback(), port, 2000), c.expected);
        EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        EXPECT_EQ(peer::openDescriptorCount(), before) << "a descriptor was kept";
        ASSERT_EQ(socket.connect(peer::loopback(), port, 2000), SUCCESS);
        const peer::Handle accepted = peer::tcpAccept(listener);
        EXPECT_NE(accepted, peer::none);
        peer::close(accepted);
    }
    peer::close(listener);
}

using UdpReceiveFault = UdpPair;

// A receive that would block is tried again and gets the datagram; one that fails gives its error, and the next
// receive gets the next datagram.
TEST_F(UdpReceiveFault, AReceiveThatWouldBlockRetriesAndAFailedOneGivesItsError) {
    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("after the retry")));
    faults::arm({faults::Call::recvmsg, 1, faults::Effect::fail, EAGAIN});
    UdpReceived received = receive();
    EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "after the retry");

    faults::arm({faults::Call::recvmsg, 1, faults::Effect::fail, ECONNREFUSED});
    received = receive();
    EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
    EXPECT_EQ(received.result, CONNECTION_FAILED);

    ASSERT_TRUE(peer::udpSend(remote, port, peer::frameBytes("next")));
    received = receive();
    EXPECT_EQ(received.result, SUCCESS);
    EXPECT_EQ(received.payload, "next");
}

} // namespace
