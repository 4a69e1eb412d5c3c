// SPDX-License-Identifier: MIT
// Work on a sequence of blocks done by several threads and handed back in the order the blocks came in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumoUtils::tool {

/// Runs `work` on each submitted job on `threads` worker threads (1: on the submitting thread, within submit())
/// and returns the jobs by next() in the order of submission. The caller bounds the memory: it decides how many
/// jobs may be pending before it takes the next one back. submit(), next() and pending() belong to one thread;
/// `work` runs on the workers, one job on one thread at a time. The destructor lets running jobs finish and joins
/// the workers; jobs not yet started are dropped.
template <class Job> class BlockPipeline {
public:
    BlockPipeline(unsigned threads, std::function<void(Job&)> work) : work_(std::move(work)) {
        if (threads <= 1) return;
        for (unsigned index = 0; index < threads; ++index)
            workers_.emplace_back([this] { serve(); });
    }
    ~BlockPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        jobReady_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    void submit(Job job) {
        auto slot = std::make_unique<Slot>();
        slot->job = std::move(job);
        if (workers_.empty()) {
            work_(slot->job);
            slot->done = true;
            slots_.push_back(std::move(slot));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_.push_back(std::move(slot));
        }
        jobReady_.notify_one();
    }

    /// Waits for the oldest pending job and returns it; pending() must be above 0.
    Job next() {
        std::unique_lock<std::mutex> lock(mutex_);
        jobDone_.wait(lock, [this] { return slots_.front()->done; });
        Job job = std::move(slots_.front()->job);
        slots_.pop_front();
        return job;
    }

    /// True when the oldest pending job is finished, so next() would not wait.
    bool nextIsReady() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !slots_.empty() && slots_.front()->done;
    }

    std::size_t pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_.size();
    }

private:
    struct Slot {
        Job job;
        bool started = false;
        bool done = false;
    };

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Slot* slot = nullptr;
            jobReady_.wait(lock, [this, &slot] {
                if (stopping_) return true;
                for (const auto& candidate : slots_) {
                    if (!candidate->started) {
                        slot = candidate.get();
                        return true;
                    }
                }
                return stopping_;
            });
            if (slot == nullptr) return;
            slot->started = true;
            lock.unlock();
            // The slot stays in place until next() sees it done: the deque moves only its pointers.
            work_(slot->job);
            lock.lock();
            slot->done = true;
            jobDone_.notify_all();
        }
    }

    std::function<void(Job&)> work_;
    mutable std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable jobDone_;
    std::deque<std::unique_ptr<Slot>> slots_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace lumoUtils::tool
