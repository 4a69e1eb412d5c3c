// SPDX-License-Identifier: MIT
// What the process holds right now, for the tests that check nothing is left behind: open descriptors, threads
// and heap bytes in use. Linux only (it reads /proc and asks the C library).
#pragma once

#include <cstddef>

namespace processCounts {

struct Counts {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::size_t heapBytes = 0;
};

Counts now();

// Waits (bounded by timeoutMs) until the descriptors and threads are back at `before` or fewer; detached threads
// end a moment after their work. Returns what was counted last.
Counts settleTo(const Counts& before, int timeoutMs = 5000);

} // namespace processCounts
