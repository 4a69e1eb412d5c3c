// SPDX-License-Identifier: MIT
// Faults that only a changed system call can make on demand: threads that cannot start while a server accepts, and
// a thread that starts a program in the instant after an accept returned. POSIX only (the calls are put in front
// of the C library's).
#include "connectionLog.hpp"
#include "interposedCalls.hpp"
#include "lumoTestSupport.hpp"
#include "peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::TcpSocket;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Thread creation fails for as long as this lives.
struct ThreadsCannotStart {
    ThreadsCannotStart() { interposed::failThreadCreation = true; }
    ~ThreadsCannotStart() { interposed::failThreadCreation = false; }
};

// When the threads of an accepted connection cannot start, that connection is closed and dropped, and listening goes
// on; the process does not end.
TEST(ThreadExhaustion, AcceptedConnectionWithoutThreadsIsDroppedAndListeningGoesOn) {
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    const std::uint16_t port = peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    sleepMs(50);
    peer::Handle dropped = peer::none;
    {
        const ThreadsCannotStart shortage;
        dropped = peer::tcpConnect(port);
        ASSERT_NE(dropped, peer::none);
        // The accept loop takes the client and fails to start its threads meanwhile.
        ASSERT_TRUE(peer::readable(dropped, 5000)) << "the connection was neither served nor closed";
        sleepMs(50);
    }
    EXPECT_EQ(peer::receiveUntilClosed(dropped, 2000), "") << "a dropped connection is closed";
    EXPECT_TRUE(log->waitFor(1, 0).empty()) << "nothing is reported of a connection that was dropped";
    peer::close(dropped);

    const peer::Handle served = peer::tcpConnect(port);
    ASSERT_NE(served, peer::none);
    const auto calls = log->waitFor(1);
    ASSERT_EQ(calls.size(), 1u) << "listening ended";
    ASSERT_NE(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, SUCCESS);
    ASSERT_TRUE(peer::sendAll(served, peer::frameBytes("still here")));
    std::string payload;
    EXPECT_EQ(calls[0].first->receivePacket(payload), SUCCESS);
    EXPECT_EQ(payload, "still here");
    peer::close(served);
    listener.close();
}

// Operations that would start a thread report that they cannot, on whatever thread they are called (a library
// callback's included), instead of throwing; nothing is left started, and all of them work once threads can start.
TEST(ThreadExhaustion, OperationsThatStartThreadsReportTheShortage) {
    std::uint16_t port = 0;
    const peer::Handle listener = peer::tcpListen(port);
    ASSERT_NE(listener, peer::none);
    TcpSocket client;
    ASSERT_EQ(client.connect(peer::loopback(), port, 2000), SUCCESS);
    const peer::Handle remote = peer::tcpAccept(listener);
    ASSERT_NE(remote, peer::none);
    TcpSocket server;
    auto log = std::make_shared<ConnectionLog>();
    const std::uint16_t serverPort = peer::unusedTcpPort();
    bool called = false;
    {
        const ThreadsCannotStart shortage;
        EXPECT_EQ(client.receiveCallback([&](std::vector<std::uint8_t>, TcpSocket*, LumoError) { called = true; }),
                  OUT_OF_MEMORY);
        EXPECT_EQ(client.writePacketAsync(std::string("queued")), OUT_OF_MEMORY);
        EXPECT_EQ(client.queuedBytes(), 0u);
        EXPECT_EQ(server.listen(serverPort, 8, true, ConnectionLog::recorder(log)), OUT_OF_MEMORY);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(client.writePacketAsync(std::string("queued")), SUCCESS);
    EXPECT_EQ(peer::receiveExactly(remote, 12), peer::frameBytes("queued"));
    EXPECT_EQ(server.listen(serverPort, 8, true, ConnectionLog::recorder(log)), SUCCESS) << "the port was kept";
    server.close();
    client.close();
    peer::close(remote);
    peer::close(listener);
}

// The inode of an open socket descriptor; 0 when it is none.
ino_t socketInode(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    return status.st_ino;
}

// This process's connected socket with local port `port` and peer port `peerPort`, or -1.
int connectionOn(std::uint16_t port, std::uint16_t peerPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localSize = sizeof(local);
        socklen_t remoteSize = sizeof(remote);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
            ntohs(local.sin_port) == port && ntohs(remote.sin_port) == peerPort)
            return fd;
    }
    return -1;
}

std::uint16_t localPortOf(peer::Handle handle) {
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (::getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

// What `ls -l /proc/self/fd` lists in a program started now: the descriptors it inherited.
std::string descriptorsOfAStartedProgram() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char ls[] = "/bin/ls";
    char longForm[] = "-l";
    char folder[] = "/proc/self/fd/";
    char* arguments[] = {ls, longForm, folder, nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, ls, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof(buffer))) > 0;)
        listing.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    if (spawned == 0) ::waitpid(child, nullptr, 0);
    return listing;
}

// An accepted connection is never inherited by a program that another thread starts, not even in the instant
// between the accept and the rest of the set-up of the connection.
TEST(CloseOnExec, AcceptedConnectionIsNotInheritedEvenRightAfterTheAccept) {
    if (!std::filesystem::exists("/bin/ls")) GTEST_SKIP() << "no /bin/ls to list a started program's descriptors";
    auto log = std::make_shared<ConnectionLog>();
    TcpSocket listener;
    const std::uint16_t port = peer::listenOnFreePort(listener, 8, true, ConnectionLog::recorder(log));
    ASSERT_NE(port, 0);
    sleepMs(50);
    const int before = interposed::acceptsReturned;
    interposed::pauseAfterAcceptMs = 500;
    const peer::Handle client = peer::tcpConnect(port);
    ASSERT_NE(client, peer::none);
    for (int wait = 0; wait < 500 && interposed::acceptsReturned == before; ++wait)
        sleepMs(2);
    ASSERT_GT(interposed::acceptsReturned, before);
    const int accepted = connectionOn(port, localPortOf(client));
    const ino_t inode = socketInode(accepted);
    const std::string listing = descriptorsOfAStartedProgram();
    interposed::pauseAfterAcceptMs = 0;
    ASSERT_NE(inode, 0u) << "the accepted connection was not found";
    ASSERT_NE(listing.find("pipe:["), std::string::npos) << "the program did not run: " << listing;
    EXPECT_EQ(listing.find("socket:[" + std::to_string(inode) + "]"), std::string::npos)
        << "the started program inherited the accepted connection:\n"
        << listing;
    ASSERT_EQ(log->waitFor(1).size(), 1u);
    peer::close(client);
    listener.close();
}

} // namespace
