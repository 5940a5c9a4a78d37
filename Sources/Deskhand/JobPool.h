#pragma once

// A shared pool of worker threads for request jobs. Jobs may block for a long time (a screenshot,
// an input sequence paced over seconds), so a job never waits for another to finish while the pool
// may still grow: a new worker starts whenever no worker is idle, up to `maxWorkers`; beyond that,
// jobs wait in arrival order. Workers live as long as the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class JobPool {
  public:
    static constexpr std::size_t maxWorkers = 64;

    JobPool() = default;
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // The process's one pool.
    static JobPool& shared();

    void submit(std::function<void()> job);

    std::size_t workers() const;
    // Waits until no job is queued or running.
    void waitIdle();

  private:
    void work();

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable settled_;
    std::deque<std::function<void()>> jobs_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace corvane
