// SPDX-License-Identifier: MIT
// One open system socket handle and its single owner.
//
// close() may run while another thread is blocked in a receive or accept on the same handle. Closing the handle
// there and then would let the system hand its number to the next socket opened anywhere in the process, and the
// blocked thread's next call would land on that stranger. So every system call holds a reference to the handle's
// Descriptor for its duration (and only then: a loop between two calls holds none, so a close() from its callback
// releases the handle at once); close() retires the descriptor (which wakes blocked calls) and lets go of its own
// reference, and the handle is closed when the last reference goes.
#pragma once

#include "platform.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lumoUtils {
namespace sockets {
namespace detail {

class Descriptor {
public:
    explicit Descriptor(Handle handle, AddressFamily family = AddressFamily::IPv4);
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    Handle handle() const { return handle_; }
    // The family the socket was opened with.
    AddressFamily family() const { return family_; }
    // Unique for the process's lifetime, unlike handle numbers and addresses, which are reused.
    std::uint64_t id() const { return id_; }
    // Set once by retire(), before the blocked calls are woken: a call that wakes up sees it.
    bool retired() const { return retired_.load(); }
    // Marks the handle retired, then wakes calls blocked on it (shutting it down first when `shutdownFirst`, which
    // the peer sees), and where one wake does not last, wakes again until no call is in progress (bounded by a few
    // seconds); the handle itself is closed when the last reference goes.
    void retire(bool shutdownFirst);

    // Marks one system call in progress on the handle for its lifetime. The caller checks retired() after making
    // it: either it sees the descriptor retired, or retire() sees the call and wakes it.
    class Call {
    public:
        explicit Call(const Descriptor& descriptor) : descriptor_(descriptor) {
            if (countsCalls) descriptor_.calls_.fetch_add(1);
        }
        ~Call() {
            if (countsCalls) descriptor_.calls_.fetch_sub(1);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        const Descriptor& descriptor_;
    };

    // A byte stream that can no longer be used (a frame refused or cut off): it is shut down, and later transfers
    // on it fail at once.
    bool broken() const { return broken_.load(std::memory_order_acquire); }
    void breakStream() const;

    // Time-outs are socket options; each is set on the handle only when it differs from what was set last. Called
    // by the one thread that receives, and under the object's send lock, respectively.
    void useReceiveTimeout(std::uint32_t ms) const;
    void useSendTimeout(std::uint32_t ms) const;

private:
    const Handle handle_;
    const AddressFamily family_;
    const std::uint64_t id_;
    std::atomic<bool> retired_{false};
    // Only where a wake does not last are the calls in progress counted.
    static const bool countsCalls;
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<bool> broken_{false};
    mutable std::atomic<std::uint32_t> receiveTimeout_{0};
    mutable std::atomic<std::uint32_t> sendTimeout_{0};
};

using DescriptorRef = std::shared_ptr<Descriptor>;

// The descriptor an object currently holds, if any, read and replaced by several threads.
class DescriptorSlot {
public:
    DescriptorRef get() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    bool empty() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !held_;
    }
    void set(DescriptorRef descriptor) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = std::move(descriptor);
    }
    // Takes the held descriptor out (none is left), retires it and lets go of the object's reference.
    void retire(bool shutdownFirst) { retireIf(0, shutdownFirst); }
    // The same, but only when the slot still holds the descriptor with id `which` (any descriptor when 0).
    void retireIf(std::uint64_t which, bool shutdownFirst);

private:
    mutable std::mutex mutex_;
    DescriptorRef held_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
