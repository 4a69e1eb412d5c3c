// SPDX-License-Identifier: MIT
// The threads a socket's own callbacks may join (the accept loop and the receive loop): how they are started.
#pragma once

#include <lumoUtils/common.hpp>

#include <mutex>
#include <thread>
#include <utility>

namespace lumoUtils::sockets::detail {

// A loop's callback may run at once and call close() or receiveCallback(), which read the thread's slot. So the
// slot is written under condMutex, and the loop calls waitUntilStored(condMutex) before its first step: it runs
// only once the slot holds it.
template <typename... Args> void storeLoopThread(std::thread& slot, std::mutex& condMutex, Args&&... args) {
    const std::lock_guard<std::mutex> lock(condMutex);
    slot = std::thread(std::forward<Args>(args)...);
}

inline void waitUntilStored(std::mutex& condMutex) {
    const std::lock_guard<std::mutex> stored(condMutex);
}

// Before a new receive loop starts, the previous one is joined; from inside that loop it cannot be, so the call is
// refused with INVALID_USAGE instead of waiting for itself.
inline LumoError joinPreviousLoop(std::thread& slot) {
    if (!slot.joinable()) return SUCCESS;
    if (slot.get_id() == std::this_thread::get_id()) return INVALID_USAGE;
    slot.join();
    return SUCCESS;
}

} // namespace lumoUtils::sockets::detail
