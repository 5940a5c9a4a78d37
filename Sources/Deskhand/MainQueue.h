#pragma once

// Work that must run on the main thread (the real-input tap's installation and callbacks). The main
// thread runs the queue for the life of the process; anything may add work from any thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class MainQueue {
  public:
    static MainQueue& shared();

    void post(std::function<void()> work);

    // Runs posted work in order; never returns. Main thread only.
    [[noreturn]] void run();

    // Runs the work posted so far, then returns; for tests.
    void drain();

  private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
};

}  // namespace corvane
