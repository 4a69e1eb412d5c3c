// SPDX-License-Identifier: MIT
// The threads of an EventLoop and the sockets they watch.
#include "loopCore.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace lumoUtils {
namespace sockets {
namespace detail {

// Runs socket steps on a fixed set of threads, each with its own poller and list of posted keys.
// LoopCore::watch() assigns a key and a thread, start() registers the watch, and from then on
// poller events and poke() lead through dispatch() to run(), which calls the step and then rearms
// or finishes the watch. The core's mutex guards the key map, a shard's mutex its posted keys, and
// a watch's mutex its running state. Steps run with none of these held, so they may call back into
// the loop.
LoopWatch::LoopWatch(std::shared_ptr<LoopCore> core, DescriptorRef descriptor, Step step)
    : core_(std::move(core)), descriptor_(std::move(descriptor)), step_(std::move(step)) {}

// The step is not run here: its key is queued and the watch's loop thread runs it.
void LoopWatch::poke() {
    core_->post(*this);
}

void LoopWatch::waitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Called from within the step, waiting would block the very thread that has to finish it.
    if (runner_ == std::this_thread::get_id()) return;
    changed_.wait(lock, [this] { return finished_; });
}

bool LoopWatch::isCurrent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ && runner_ == std::this_thread::get_id();
}

void LoopWatch::releaseFromInside() {
    // Must come before the move below, because forget() needs the descriptor's handle to take it
    // out of the poller.
    core_->forget(*this);
    // Declared before the lock so that it is destroyed after the unlock; if this was the last
    // reference, the descriptor is released outside the mutex.
    DescriptorRef released;
    const std::lock_guard<std::mutex> lock(mutex_);
    released = std::move(descriptor_);
}

void LoopWatch::run() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        // Steps of one watch never overlap. A request during a run is only noted, and the running
        // call repeats the step for it.
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        runner_ = std::this_thread::get_id();
    }
    for (;;) {
        const bool more = step_();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!more) {
            lock.unlock();
            // Out of the poller before the watch says it has finished, which lets the descriptor close.
            core_->forget(*this);
            finish();
            return;
        }
        if (again_) {
            again_ = false;
            continue;
        }
        // Cleared before the rearm: an event that follows at once must find the watch idle, or it
        // would only set again_ with no loop left to see it.
        running_ = false;
        runner_ = std::thread::id();
        lock.unlock();
        core_->rearm(*this);
        return;
    }
}

void LoopWatch::finish() {
    // Both locals outlive the inner block, so destroying the callback and the descriptor reference
    // happens without the mutex, and code run by their destructors may use the watch.
    Step released;
    DescriptorRef closing;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        running_ = false;
        runner_ = std::thread::id();
        // What the step holds (the application's callback) goes now, not with the last reference to the watch.
        released = std::move(step_);
        closing = std::move(descriptor_);
        changed_.notify_all();
    }
}

LoopCore::LoopCore(unsigned threads) {
    if (threads == 0) threads = std::thread::hardware_concurrency();
    // hardware_concurrency() may itself return 0 when the count is unknown.
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        shards_.push_back(std::make_unique<Shard>());
        // One unusable poller gives up the whole core: started_ stays false, so stopped() is true
        // and watch() returns null.
        if (!shards_.back()->poller.valid()) {
            shards_.clear();
            return;
        }
    }
    for (auto& shard : shards_)
        shard->thread = std::thread([this, &shard = *shard] { runThread(shard); });
    started_ = true;
}

LoopCore::~LoopCore() {
    stop();
}

bool LoopCore::stopped() const {
    return stopping_ || !started_;
}

// Needs the core to be owned by a shared_ptr. The watch gets no events until start(), which gives
// the caller time to store it first.
std::shared_ptr<LoopWatch> LoopCore::watch(DescriptorRef descriptor, LoopWatch::Step step) {
    auto watch = std::make_shared<LoopWatch>(shared_from_this(), descriptor, std::move(step));
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped()) return nullptr;
        // In turn over the threads.
        watch->shard_ = static_cast<std::size_t>(nextKey_ % shards_.size());
        watch->key_ = nextKey_++;
    }
    return watch;
}

bool LoopCore::start(const std::shared_ptr<LoopWatch>& watch) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the mutex that stop() takes to set the flag, so a watch is either in the
        // map before stop() collects it or refused here.
        if (stopped()) return false;
        watches_.emplace(watch->key_, watch);
    }
    // The map entry already exists at this point, so an event arriving at once finds its watch. If
    // the poller refuses, the entry is taken out again.
    if (shards_[watch->shard_]->poller.watch(watch->descriptor_->handle(), watch->key_)) return true;
    const std::lock_guard<std::mutex> lock(mutex_);
    watches_.erase(watch->key_);
    return false;
}

// The order matters: set the flag, wake the pollers, join the threads, then finish what is left. A
// repeated call finds no joinable thread and an empty map.
void LoopCore::stop() {
    if (!started_) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    for (auto& shard : shards_)
        shard->poller.wake();
    for (auto& shard : shards_) {
        if (!shard->thread.joinable()) continue;
        // A thread cannot join itself, so this use ends the process with a message.
        if (shard->thread.get_id() == std::this_thread::get_id()) {
            std::fputs("lumoUtils::sockets::EventLoop destroyed from inside one of its callbacks\n", stderr);
            std::terminate();
        }
        shard->thread.join();
    }
    std::unordered_map<std::uint64_t, std::shared_ptr<LoopWatch>> left;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so that the watches are finished without holding the core's mutex.
        left.swap(watches_);
    }
    // Sockets still watched get no further call; a close() waiting for one returns.
    for (auto& entry : left) {
        // Taken out of the poller first, since finish() gives up the descriptor. It may be empty
        // already after releaseFromInside().
        if (entry.second->descriptor_)
            shards_[entry.second->shard_]->poller.unwatch(entry.second->descriptor_->handle());
        entry.second->finish();
    }
}

void LoopCore::runThread(Shard& shard) {
    std::vector<std::uint64_t> keys;
    while (!stopping_) {
        keys.clear();
        {
            const std::lock_guard<std::mutex> lock(shard.mutex);
            keys.swap(shard.posted);
        }
        // A key posted after this look wakes the poller, so the wait returns at once.
        if (keys.empty()) shard.poller.wait(keys);
        for (const std::uint64_t key : keys) {
            // Keys still in hand are dropped on stopping; stop() finishes their watches.
            if (stopping_) return;
            dispatch(key);
        }
    }
}

// Working by key makes late events harmless: a forgotten watch is simply not found. The copied
// pointer keeps the watch alive if its step removes it from the map.
void LoopCore::dispatch(std::uint64_t key) {
    std::shared_ptr<LoopWatch> watch;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = watches_.find(key);
        if (found == watches_.end()) return;
        watch = found->second;
    }
    watch->run();
}

void LoopCore::post(const LoopWatch& watch) {
    if (stopped()) return;
    Shard& shard = *shards_[watch.shard_];
    {
        const std::lock_guard<std::mutex> lock(shard.mutex);
        // Queued before the wake, so the woken thread finds the key. A key may be queued twice,
        // which just runs the step again.
        shard.posted.push_back(watch.key_);
    }
    shard.poller.wake();
}

void LoopCore::rearm(const LoopWatch& watch) {
    // Only the watch's running step lets go of the descriptor, and then the step ends: no rearm comes after.
    if (watch.descriptor_) shards_[watch.shard_]->poller.rearm(watch.descriptor_->handle(), watch.key_);
}

void LoopCore::forget(const LoopWatch& watch) {
    if (watch.descriptor_) shards_[watch.shard_]->poller.unwatch(watch.descriptor_->handle());
    // Destroyed after the lock below is released, as dropping the last reference runs the watch's
    // destructor. A second call for the same watch finds nothing to remove.
    std::shared_ptr<LoopWatch> released;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = watches_.find(watch.key_);
    if (found != watches_.end()) {
        released = std::move(found->second);
        watches_.erase(found);
    }
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
