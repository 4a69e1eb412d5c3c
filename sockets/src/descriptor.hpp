// SPDX-License-Identifier: MIT
// One open system socket handle and its single owner.
//
// close() may run while another thread is blocked in a receive or accept on the same handle. Closing the handle
// there and then would let the system hand its number to the next socket opened anywhere in the process, and the
// blocked thread's next call would land on that stranger. So every system call holds a reference to the handle's
// Descriptor for its duration; close() retires the descriptor (which wakes blocked calls) and lets go of its own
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
    bool retired() const { return retired_.load(std::memory_order_acquire); }
    // Marks the handle retired, then wakes calls blocked on it: by shutting it down (when `shutdownFirst`) where
    // that wakes them, or by closing it at once where only closing does (Windows; the handle's number may then be
    // reused while a call still holds it, which is that platform's documented difference).
    void retire(bool shutdownFirst);

private:
    const Handle handle_;
    const AddressFamily family_;
    const std::uint64_t id_;
    std::atomic<bool> retired_{false};
    bool closed_ = false;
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
    void retire(bool shutdownFirst) { retireIf(nullptr, shutdownFirst); }
    // The same, but only when the slot still holds `which` (any descriptor when `which` is null).
    void retireIf(const Descriptor* which, bool shutdownFirst);

private:
    mutable std::mutex mutex_;
    DescriptorRef held_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
