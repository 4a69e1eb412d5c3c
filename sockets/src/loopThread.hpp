// SPDX-License-Identifier: MIT
// The thread of an object's accept loop or receive loop, and the receive loop itself, shared by TCP and UDP.
#pragma once

#include "descriptor.hpp"

#include <lumoUtils/common.hpp>

#include <mutex>
#include <thread>
#include <utility>

namespace lumoUtils {
namespace sockets {
namespace detail {

class LoopThread {
public:
    LoopThread() = default;
    // The owner has made sure this is not the loop's own thread; a loop still running is waited for.
    ~LoopThread() { joinUnlessCurrent(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Starts `body` on a new thread. The body runs only once the thread is stored, so a callback it calls at once
    // already finds itself here (and close() or receiveCallback() from inside it do not wait for themselves).
    template <typename Body> void start(Body body) {
        const std::lock_guard<std::mutex> lock(mutex_);
        thread_ = std::thread([this, body = std::move(body)]() mutable {
            { const std::lock_guard<std::mutex> stored(mutex_); }
            body();
        });
        running_ = thread_.get_id();
    }
    // Whether the caller runs on this loop's thread.
    bool isCurrent() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return running_ == std::this_thread::get_id();
    }
    // Waits for the loop to end unless the caller is the loop itself, which is left to end when its callback
    // returns (the next call, or the owner's destruction, joins it).
    void joinUnlessCurrent() { (void)joinPrevious(); }
    // Waits for the loop to end; INVALID_USAGE (and no wait) when the caller is the loop itself.
    LumoError joinPrevious() {
        std::thread ending;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return SUCCESS;
            if (running_ == std::this_thread::get_id()) return INVALID_USAGE;
            ending = std::move(thread_);
        }
        ending.join();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) running_ = std::thread::id();
        return SUCCESS;
    }

private:
    mutable std::mutex mutex_;
    std::thread thread_;
    // The loop's thread until it has been joined.
    std::thread::id running_;
};

// Starts a receive loop on `loop` that belongs to `descriptor`: it runs `step` (receive one packet, deliver it,
// return whether to go on) until a step says stop or the descriptor is retired, whatever the object holds next.
// Waits for a previous loop first; INVALID_USAGE from inside that loop. With no descriptor nothing is started.
template <typename Step> LumoError startReceiveLoop(LoopThread& loop, DescriptorRef descriptor, Step step) {
    if (const LumoError joined = loop.joinPrevious(); joined != SUCCESS) return joined;
    if (!descriptor) return SUCCESS;
    loop.start([descriptor = std::move(descriptor), step = std::move(step)]() mutable {
        while (!descriptor->retired() && step(*descriptor)) {
        }
    });
    return SUCCESS;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
