// SPDX-License-Identifier: MIT
// The threads of an EventLoop and the sockets they watch.
#include "loopCore.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace lumoUtils {
namespace sockets {
namespace detail {

LoopWatch::LoopWatch(std::shared_ptr<LoopCore> core, DescriptorRef descriptor, Step step)
    : core_(std::move(core)), descriptor_(std::move(descriptor)), step_(std::move(step)) {}

void LoopWatch::poke() {
    core_->post(key_);
}

void LoopWatch::waitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (runner_ == std::this_thread::get_id()) return;
    changed_.wait(lock, [this] { return finished_; });
}

bool LoopWatch::isCurrent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ && runner_ == std::this_thread::get_id();
}

void LoopWatch::releaseFromInside() {
    core_->forget(*this);
    DescriptorRef released;
    const std::lock_guard<std::mutex> lock(mutex_);
    released = std::move(descriptor_);
}

void LoopWatch::run() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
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
        running_ = false;
        runner_ = std::thread::id();
        lock.unlock();
        core_->rearm(*this);
        return;
    }
}

void LoopWatch::finish() {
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
    if (threads == 0) threads = 1;
    if (!poller_.valid()) return;
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { runThread(); });
}

LoopCore::~LoopCore() {
    stop();
}

bool LoopCore::stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ || threads_.empty();
}

std::shared_ptr<LoopWatch> LoopCore::watch(DescriptorRef descriptor, LoopWatch::Step step) {
    auto watch = std::make_shared<LoopWatch>(shared_from_this(), descriptor, std::move(step));
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || threads_.empty()) return nullptr;
        watch->key_ = nextKey_++;
    }
    return watch;
}

bool LoopCore::start(const std::shared_ptr<LoopWatch>& watch) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        watches_.emplace(watch->key_, watch);
    }
    if (poller_.watch(watch->descriptor_->handle(), watch->key_)) return true;
    const std::lock_guard<std::mutex> lock(mutex_);
    watches_.erase(watch->key_);
    return false;
}

void LoopCore::stop() {
    std::vector<std::thread> ending;
    std::unordered_map<std::uint64_t, std::shared_ptr<LoopWatch>> left;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ending.swap(threads_);
        ready_.notify_all();
    }
    poller_.wake();
    for (std::thread& thread : ending) {
        if (thread.get_id() == std::this_thread::get_id()) {
            std::fputs("lumoUtils::sockets::EventLoop destroyed from inside one of its callbacks\n", stderr);
            std::terminate();
        }
        thread.join();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        left.swap(watches_);
    }
    // Sockets still watched get no further call; a close() waiting for one returns.
    for (auto& entry : left) {
        if (entry.second->descriptor_) poller_.unwatch(entry.second->descriptor_->handle());
        entry.second->finish();
    }
}

void LoopCore::runThread() {
    std::vector<std::uint64_t> keys;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!queued_.empty()) {
            const std::uint64_t key = queued_.front();
            queued_.pop_front();
            // Someone has to wait in the poller while this thread runs a step.
            if (!polling_) ready_.notify_one();
            lock.unlock();
            dispatch(key);
            lock.lock();
            continue;
        }
        if (polling_) {
            ready_.wait(lock);
            continue;
        }
        polling_ = true;
        lock.unlock();
        keys.clear();
        poller_.wait(keys);
        lock.lock();
        polling_ = false;
        if (keys.empty()) continue;
        for (std::size_t i = 1; i < keys.size(); ++i)
            queued_.push_back(keys[i]);
        // The rest go to the other threads, one of which takes over the waiting.
        ready_.notify_all();
        lock.unlock();
        dispatch(keys[0]);
        lock.lock();
    }
}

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

void LoopCore::post(std::uint64_t key) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        queued_.push_back(key);
        ready_.notify_one();
        // A thread waiting in the poller would not see the key until something else woke it.
        if (!polling_) return;
    }
    poller_.wake();
}

void LoopCore::rearm(const LoopWatch& watch) {
    // Only the watch's running step lets go of the descriptor, and then the step ends: no rearm comes after.
    if (watch.descriptor_) poller_.rearm(watch.descriptor_->handle(), watch.key_);
}

void LoopCore::forget(const LoopWatch& watch) {
    if (watch.descriptor_) poller_.unwatch(watch.descriptor_->handle());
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
