// Keeps a socket handle open while a system call on another thread still uses it.
//
// close() may run while another thread is blocked in a receive or accept on the same handle. Closing the
// descriptor there and then would let the system hand its number to the next socket opened anywhere in the
// process, and the blocked thread's next call would land on that stranger. So close() shuts the handle down (which
// wakes the blocked call) and leaves the final close to the last call that is still using it.
#pragma once

#include "platform.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace lumoUtils {
namespace sockets {
namespace detail {

using HandleUsers = std::map<Handle, int>;

// Makes `sock` hold no socket and closes its handle, or leaves that to the handle's last user. The caller holds
// `mutex` (the one HandleUse takes). `shutdownFirst` also shuts the handle down, which wakes blocked calls.
inline void retireHandle(std::atomic<Handle>& sock, HandleUsers& users, bool shutdownFirst) {
    const Handle handle = sock;
    if (shutdownFirst) shutdownBoth(handle);
    if (handle == invalidHandle) return;
    sock = invalidHandle;
    const auto entry = users.find(handle);
    if (entry == users.end()) {
        closeHandle(handle);
    } else if (!shutdownWakesBlockedCalls()) {
        // Where only closing wakes a blocked call, close now; the users then find nothing left to close.
        users.erase(entry);
        closeHandle(handle);
    }
}

// One system call's use of the object's current handle (invalidHandle when there is none).
class HandleUse {
public:
    HandleUse(const std::atomic<Handle>& sock, std::mutex& mutex, HandleUsers& users)
        : sock_(sock), mutex_(mutex), users_(users) {
        std::lock_guard<std::mutex> lock(mutex_);
        handle_ = sock_;
        if (handle_ != invalidHandle) ++users_[handle_];
    }
    ~HandleUse() {
        if (handle_ == invalidHandle) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = users_.find(handle_);
        if (entry == users_.end()) return;
        if (--entry->second == 0) {
            users_.erase(entry);
            // Retired while in use: this was the last user.
            if (sock_ != handle_) closeHandle(handle_);
        }
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    Handle handle() const { return handle_; }

private:
    const std::atomic<Handle>& sock_;
    std::mutex& mutex_;
    HandleUsers& users_;
    Handle handle_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
