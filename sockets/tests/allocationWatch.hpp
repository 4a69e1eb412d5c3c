// SPDX-License-Identifier: MIT
// The largest single allocation made while watching, seen through this test program's replaced operator new.
// Where the library's allocations do not come through it (a Windows DLL has its own), nothing is seen.
#pragma once

#include <atomic>
#include <cstddef>

namespace allocationWatch {

extern std::atomic<bool> watching;
extern std::atomic<std::size_t> largest;

// Runs `call` and returns the largest allocation made meanwhile (on any thread).
template <typename Call> std::size_t largestDuring(Call call) {
    largest = 0;
    watching = true;
    call();
    watching = false;
    return largest;
}

} // namespace allocationWatch
