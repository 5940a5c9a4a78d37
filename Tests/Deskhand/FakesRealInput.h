#pragma once

// Hand-written fakes of the real-input interfaces, for the tests of the tap and of the router.

#include <deque>
#include <functional>

#include "Deskhand/RealInput.h"

namespace corvane::testing {

// The router's view of the tap: counts the `ensure` calls.
class FakeRealInputWatching : public RealInputWatching {
  public:
    int ensured = 0;
    void ensure() override { ++ensured; }
};

// The platform under the tap: a main queue the test drains, a clock it sets, and a tap that is refused
// until the test grants it.
class FakeTapBackend : public TapBackend {
  public:
    std::deque<std::function<void()>> mainQueue;
    bool permitted = true;
    int created = 0;
    int enabled = 0;
    std::uint64_t mask = 0;
    Listener listener;
    std::int64_t now = 1'700'000'000'000;

    void onMain(std::function<void()> work) override { mainQueue.push_back(std::move(work)); }
    bool createTap(std::uint64_t eventMask, Listener l) override {
        if (!permitted) return false;
        ++created;
        mask = eventMask;
        listener = std::move(l);
        return true;
    }
    void enableTap() override { ++enabled; }
    std::int64_t nowMs() override { return now; }

    void runMain() {
        while (!mainQueue.empty()) {
            auto work = std::move(mainQueue.front());
            mainQueue.pop_front();
            work();
        }
    }
};

}  // namespace corvane::testing
