// SPDX-License-Identifier: MIT
// Failures of single system calls, injected into the library under test (POSIX). A test program that links
// systemCallFaultsPosix.cpp defines the calls listed in Call itself; the libraries' calls reach those definitions
// before the C library's (a shared library's through the dynamic linker, a static one's at link time). Each
// passes straight through to the real call unless a fault is armed for it: then the chosen call on a descriptor
// above 2 (never the test's own output) fails with an errno, or moves fewer bytes than asked, once.
#pragma once

#include <string>
#include <vector>

namespace lumoTest::faults {

enum class Call { write, read, fsync, rename, close, fclose, fchmod, readlink, connect, recv, recvmsg, sendmsg };

enum class Effect {
    fail,    // returns -1 (EOF for fclose) with the fault's errno, doing nothing (close and fclose do close)
    partial, // a read, write, recv or sendmsg of more than one byte moves only the first half
};

struct Fault {
    Call call;
    int nth = 1; // the nth matching call after arming fails; the others pass
    Effect effect = Effect::fail;
    int error = 0;
};

// Arms one fault and starts recording every interposed call, replacing what an earlier arm() recorded.
void arm(const Fault& fault);
// Records without a fault.
void record();
// Stops the fault and the recording; true when the armed fault was injected.
bool disarm();

// The interposed calls made on descriptors above 2 since arm() or record(), in order: "write 7", "fsync 7",
// "rename", "fclose", ...
std::vector<std::string> recorded();

const char* callName(Call call);

} // namespace lumoTest::faults
