// SPDX-License-Identifier: MIT
// The threads of an EventLoop and the sockets they watch.
//
// Each thread has a poller of its own and serves the sockets given to it, in turn as they come; a socket stays
// with its thread, so it is never handed between threads and a thread that waits for the next report goes straight
// back into its poller. Each socket is a LoopWatch whose step receives what has arrived and calls the callbacks;
// the poller reports a socket once until it is rearmed, and a watch runs on one thread at a time (a report or poke
// that comes while it runs makes it run once more), so one socket's callbacks never overlap and keep their order.
#pragma once

#include "descriptor.hpp"
#include "platform.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

class LoopCore;

class LoopWatch {
public:
    // Receives and delivers what has arrived; true to be woken again when more arrives, false when finished.
    using Step = std::function<bool()>;

    LoopWatch(std::shared_ptr<LoopCore> core, DescriptorRef descriptor, Step step);
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    // Has a loop thread run the step soon, e.g. to deliver the last call after the descriptor was retired.
    void poke();
    // Waits until the step has finished (or the loop has stopped), unless called from inside the step.
    void waitFinished();
    // Whether the caller runs inside this watch's step.
    bool isCurrent() const;
    // From inside the step (a close() in a callback): stops watching and lets go of the descriptor now, so its
    // handle closes as soon as nothing else holds it; the step then ends.
    void releaseFromInside();

private:
    friend class LoopCore;
    void run();
    void finish();

    const std::shared_ptr<LoopCore> core_;
    // Let go of when finished, so the handle can close.
    DescriptorRef descriptor_;
    Step step_;
    std::uint64_t key_ = 0;
    std::size_t shard_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool again_ = false;
    bool finished_ = false;
    std::thread::id runner_;
};

class LoopCore : public std::enable_shared_from_this<LoopCore> {
public:
    explicit LoopCore(unsigned threads);
    ~LoopCore();
    LoopCore(const LoopCore&) = delete;
    LoopCore& operator=(const LoopCore&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(shards_.size()); }
    // A watch of the descriptor with `step`, not started yet; null when the loop has stopped.
    std::shared_ptr<LoopWatch> watch(DescriptorRef descriptor, LoopWatch::Step step);
    // Starts the watch: its step runs from now on; false (and the watch is dropped) when the system refuses.
    bool start(const std::shared_ptr<LoopWatch>& watch);
    // Ends the threads after the steps under way have returned; watches left get no further step.
    void stop();
    bool stopped() const;

private:
    friend class LoopWatch;
    // One thread, its poller and the keys posted to it.
    struct Shard {
        Poller poller;
        std::mutex mutex;
        std::vector<std::uint64_t> posted;
        std::thread thread;
    };

    void runThread(Shard& shard);
    void dispatch(std::uint64_t key);
    void post(const LoopWatch& watch);
    void rearm(const LoopWatch& watch);
    void forget(const LoopWatch& watch);

    // Made before any thread starts and kept until the core goes; stop() only joins the threads.
    std::vector<std::unique_ptr<Shard>> shards_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<LoopWatch>> watches_;
    std::uint64_t nextKey_ = 1;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

// The watch an object's receive loop or accept loop has on an EventLoop, read and replaced by several threads.
class WatchSlot {
public:
    std::shared_ptr<LoopWatch> get() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void set(std::shared_ptr<LoopWatch> watch) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = std::move(watch);
    }
    bool isCurrent() const {
        const std::shared_ptr<LoopWatch> watch = get();
        return watch && watch->isCurrent();
    }
    // Waits for the held watch to finish (unless called from inside it); with `poke`, first has it run, so that
    // it sees its descriptor retired and delivers its last call.
    void finish(bool poke) {
        const std::shared_ptr<LoopWatch> watch = get();
        if (!watch) return;
        if (watch->isCurrent()) {
            watch->releaseFromInside();
            return;
        }
        if (poke) watch->poke();
        watch->waitFinished();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<LoopWatch> held_;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
