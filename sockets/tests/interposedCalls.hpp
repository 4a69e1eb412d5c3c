// SPDX-License-Identifier: MIT
// Switches for the system calls this test program puts in front of the C library's: thread creation can be made to
// fail as under a process limit, and an accept can be made to pause after it returns, as a thread preempted right
// there would. The library calls them through the dynamic linker, which finds this program's definitions first.
#pragma once

#include <atomic>

namespace interposed {

// While set, every new thread fails to start (EAGAIN), on every thread of the process.
extern std::atomic<bool> failThreadCreation;
// An accept (accept or accept4) that returned a descriptor waits this long before returning it to its caller.
extern std::atomic<int> pauseAfterAcceptMs;
// Counts accepts that returned a descriptor; the count rises before the pause.
extern std::atomic<int> acceptsReturned;

} // namespace interposed
