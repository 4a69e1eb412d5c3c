// SPDX-License-Identifier: MIT
#include "processCounts.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <malloc.h>

namespace processCounts {
namespace {

// directory_iterator leaves out "." and "..", and throws if the folder cannot be opened.
std::size_t entries(const char* folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

Counts now() {
    Counts counts;
    // The iterator's own descriptor is counted both times, so it cancels out.
    counts.descriptors = entries("/proc/self/fd");
    counts.threads = entries("/proc/self/task");
    // The bytes in allocations that malloc currently has handed out, not what the process holds
    // from the system.
    counts.heapBytes = mallinfo2().uordblks;
    return counts;
}

Counts settleTo(const Counts& before, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Counts counts = now();
    // heapBytes is not waited for, so the caller has to judge it. Counting comes before the
    // deadline check, so even a zero timeout gives fresh numbers.
    while ((counts.descriptors > before.descriptors || counts.threads > before.threads) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        counts = now();
    }
    return counts;
}

} // namespace processCounts
