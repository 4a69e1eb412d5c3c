// SPDX-License-Identifier: MIT
// The thread of an object's accept loop or receive loop, and the receive loop itself, shared by TCP and UDP.
#pragma once

#include "descriptor.hpp"

#include <lumoUtils/common.hpp>

#include <memory>
#include <mutex>
#include <system_error>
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
    // Started from inside the previous loop (its callback closed the object and started it anew), that loop's
    // thread is kept until the next join, which waits for both. false when no thread can start (the body is then
    // dropped without running).
    template <typename Body> bool start(Body body) {
        std::thread finished;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (thread_.joinable()) {
                if (running_ == std::this_thread::get_id())
                    leftover_ = std::move(thread_);
                else
                    finished = std::move(thread_);
            }
        }
        if (finished.joinable()) finished.join();
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            thread_ = std::thread([this, body = std::move(body)]() mutable {
                { const std::lock_guard<std::mutex> stored(mutex_); }
                body();
            });
        } catch (const std::system_error&) {
            return false;
        }
        running_ = thread_.get_id();
        return true;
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
        std::thread leftover;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (running_ == std::this_thread::get_id() && thread_.joinable()) return INVALID_USAGE;
            if (leftover_.joinable() && leftover_.get_id() != std::this_thread::get_id())
                leftover = std::move(leftover_);
            ending = std::move(thread_);
        }
        if (leftover.joinable()) leftover.join();
        if (!ending.joinable()) return SUCCESS;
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
    // A loop that started its successor from inside itself, until it is joined.
    std::thread leftover_;
};

// Starts a receive loop on `loop` that belongs to `descriptor`: it runs `receive(descriptor, result)` and then
// `deliver(result)` (which returns whether to go on) until deliver says stop or the descriptor is retired, whatever
// the object holds next. The loop holds the descriptor only while it receives, never while it delivers, so a close()
// from the callback releases the handle before it returns. Waits for a previous loop first; INVALID_USAGE from
// inside that loop, OUT_OF_MEMORY when no thread can start. With no descriptor nothing is started.
template <typename Result, typename Receive, typename Deliver>
LumoError startReceiveLoop(LoopThread& loop, const DescriptorRef& descriptor, Receive receive, Deliver deliver) {
    if (const LumoError joined = loop.joinPrevious(); joined != SUCCESS) return joined;
    if (!descriptor) return SUCCESS;
    const bool started = loop.start([weak = std::weak_ptr<Descriptor>(descriptor), receive = std::move(receive),
                                     deliver = std::move(deliver)]() mutable {
        for (;;) {
            Result result;
            {
                const DescriptorRef own = weak.lock();
                if (!own || own->retired()) return;
                receive(*own, result);
            }
            if (!deliver(result)) return;
        }
    });
    return started ? SUCCESS : OUT_OF_MEMORY;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
