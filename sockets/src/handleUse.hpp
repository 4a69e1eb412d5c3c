// SPDX-License-Identifier: MIT
// Keeps a socket handle open while a system call on another thread still uses it.
//
// close() may run while another thread is blocked in a receive or accept on the same handle. Closing the
// descriptor there and then would let the system hand its number to the next socket opened anywhere in the
// process, and the blocked thread's next call would land on that stranger. So close() shuts the handle down (which
// wakes the blocked call) and leaves the final close to the last call that is still using it.
#pragma once

#include <lumoUtils/sockets.hpp>

#include "platform.hpp"

#include <atomic>
#include <mutex>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Makes `sock` hold no socket and closes its handle, or leaves that to the handle's last user. The caller holds
// the mutex that HandleUse takes. `shutdownFirst` also shuts the handle down, which wakes blocked calls.
inline void retireHandle(std::atomic<Handle>& sock, HandleUsers& users, bool shutdownFirst) {
    const Handle handle = sock;
    if (shutdownFirst) shutdownBoth(handle);
    if (handle == invalidHandle) return;
    sock = invalidHandle;
    // Where only closing wakes a blocked call, close at once; its users then find nothing left to close.
    if (users.current > 0 && shutdownWakesBlockedCalls())
        users.retired.push_back(HandleUsers::Retired{users.generation, handle, users.current});
    else
        closeHandle(handle);
    users.current = 0;
    ++users.generation;
}

// One system call's use of the object's current handle (invalidHandle when there is none).
class HandleUse {
public:
    HandleUse(const std::atomic<Handle>& sock, std::mutex& mutex, HandleUsers& users) : mutex_(mutex), users_(users) {
        std::lock_guard<std::mutex> lock(mutex_);
        handle_ = sock;
        generation_ = users_.generation;
        if (handle_ != invalidHandle) ++users_.current;
    }
    ~HandleUse() {
        if (handle_ == invalidHandle) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == users_.generation) {
            --users_.current;
            return;
        }
        for (auto entry = users_.retired.begin(); entry != users_.retired.end(); ++entry) {
            if (entry->generation != generation_) continue;
            if (--entry->users == 0) {
                closeHandle(entry->handle);
                users_.retired.erase(entry);
            }
            return;
        }
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    Handle handle() const { return handle_; }

private:
    std::mutex& mutex_;
    HandleUsers& users_;
    Handle handle_;
    std::uint64_t generation_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
