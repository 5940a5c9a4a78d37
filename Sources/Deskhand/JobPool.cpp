#include "Deskhand/JobPool.h"

#include <thread>

namespace corvane {

JobPool& JobPool::shared() {
    // Never destroyed: workers may still be running when the process exits.
    static JobPool* const pool = new JobPool;
    return *pool;
}

void JobPool::submit(std::function<void()> job) {
    bool grow = false;
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && workers_ < maxWorkers) {
            ++workers_;
            grow = true;
        }
    }
    if (grow) std::thread([this] { work(); }).detach();
    ready_.notify_one();
}

std::size_t JobPool::workers() const {
    std::lock_guard guard(lock_);
    return workers_;
}

void JobPool::waitIdle() {
    std::unique_lock guard(lock_);
    settled_.wait(guard, [this] { return jobs_.empty() && idle_ == workers_; });
}

void JobPool::work() {
    std::unique_lock guard(lock_);
    for (;;) {
        ++idle_;
        settled_.notify_all();
        ready_.wait(guard, [this] { return !jobs_.empty(); });
        --idle_;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        job();
        guard.lock();
    }
}

}  // namespace corvane
