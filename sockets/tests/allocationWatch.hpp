// SPDX-License-Identifier: MIT
// Allocations seen through this test program's replaced operator new: the largest one made while watching, the
// most bytes held at once while watching, and the bytes allocated and not yet freed. Where the library's allocations do
// not come through it (a Windows DLL has its own), nothing is seen.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace allocationWatch {

extern std::atomic<bool> watching;
extern std::atomic<std::size_t> largest;
extern std::atomic<std::int64_t> live;
extern std::atomic<std::int64_t> mostLive;
// While not 0, every allocation of more bytes than this fails with std::bad_alloc (on any thread), as when memory
// runs out.
extern std::atomic<std::size_t> refuseAbove;

// Runs `call` and returns the largest allocation made meanwhile (on any thread).
template <typename Call> std::size_t largestDuring(Call call) {
    largest = 0;
    watching = true;
    call();
    watching = false;
    return largest;
}

// Runs `call` and returns the most bytes held at once meanwhile (on any thread) beyond those held before it.
template <typename Call> std::int64_t peakDuring(Call call) {
    const std::int64_t before = live.load();
    mostLive = before;
    watching = true;
    call();
    watching = false;
    return mostLive - before;
}

// Bytes allocated through operator new and not yet freed, on every thread.
inline std::int64_t liveBytes() {
    return live.load();
}

} // namespace allocationWatch
