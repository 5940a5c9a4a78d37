#include "Deskhand/MainQueue.h"

namespace corvane {

MainQueue& MainQueue::shared() {
    static MainQueue* const queue = new MainQueue;
    return *queue;
}

void MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void MainQueue::run() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [this] { return !work_.empty(); });
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

void MainQueue::drain() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard guard(lock_);
            if (work_.empty()) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

}  // namespace corvane
