// SPDX-License-Identifier: MIT
// A streaming connection whose large receive area cannot be had (the system refuses the pages, through an
// interposed mmap): it goes on receiving through its small area, and a long packet arrives whole.
#include "tcpPair.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <dlfcn.h>
#include <sys/mman.h>

// The thread sanitizer maps its own memory through the mmap it intercepts, which a definition here would replace.
#if defined(__SANITIZE_THREAD__)
#define LUMO_NO_MMAP_INTERPOSITION 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMO_NO_MMAP_INTERPOSITION 1
#endif
#endif

namespace {

// While set, anonymous mappings of exactly a receive area's size (64 KiB) fail, as when memory runs out.
std::atomic<bool> refuseAreas{false};
std::atomic<int> refused{0};
constexpr std::size_t areaSize = std::size_t(64) << 10;

} // namespace

#ifndef LUMO_NO_MMAP_INTERPOSITION
extern "C" void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    static auto* real = reinterpret_cast<void* (*)(void*, size_t, int, int, int, off_t)>(::dlsym(RTLD_NEXT, "mmap"));
    if (refuseAreas.load() && size == areaSize && (flags & MAP_ANONYMOUS) != 0) {
        ++refused;
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(address, size, protection, flags, fd, offset);
}
#endif

namespace {

using namespace lumoUtils;

using StagingShortage = TcpPair;

TEST_F(StagingShortage, ALongPacketArrivesWholeThroughTheSmallArea) {
#ifdef LUMO_NO_MMAP_INTERPOSITION
    GTEST_SKIP() << "mmap cannot be interposed under the thread sanitizer";
#endif
    refuseAreas = true;
    std::string payload(600000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 + i / 977);
    const std::string frame = peer::frameBytes(payload);
    std::string received;
    LumoError result = UNKNOWN;
    const bool inTime = peer::finishesWithin(
        10000,
        [&] {
            std::thread sender([&] { (void)peer::sendAll(remote, frame); });
            result = socket.receivePacket(received);
            sender.join();
        },
        [&] {
            socket.close();
            peer::close(remote);
            remote = peer::none;
        });
    refuseAreas = false;
    EXPECT_TRUE(inTime);
    EXPECT_GE(refused.load(), 1) << "the area was never asked for";
    EXPECT_EQ(result, SUCCESS);
    EXPECT_TRUE(received == payload) << received.size() << " bytes";
    // Once pages can be had again the connection takes its area and goes on.
    ASSERT_TRUE(peer::sendAll(remote, peer::frameBytes("after")));
    EXPECT_EQ(receive(received), SUCCESS);
    EXPECT_EQ(received, "after");
}

} // namespace
