#pragma once

// The real-input tap on X11: XInput 2 raw events of every master device, heard on the main thread.
// Raw events reach every client that selects them, whatever grabs are active; the helper's own are
// told apart by the poster's ledger, and warps, which make no raw event, by where the pointer stands
// (see InputLedger.h).

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Deskhand/RealInput.h"

namespace corvane {

class X11InputTap : public TapBackend {
  public:
    // Runs work on the main thread, later (the program's main queue).
    using MainRunner = std::function<void(std::function<void()>)>;

    explicit X11InputTap(MainRunner onMain);
    ~X11InputTap() override;

    void onMain(std::function<void()> work) override;
    // Main thread. False while there is no display or it lacks XInput 2.2; a later call tries again.
    bool createTap(std::uint64_t mask, Listener listener) override;
    // X never turns a listener off.
    void enableTap() override {}
    std::int64_t nowMs() override;

    // The platform's event type for a raw X event, or 0 for one the tap does not count.
    static std::uint32_t platformType(int rawType, int detail, bool modifierKey);

  private:
    struct State;
    void watch();

    MainRunner onMain_;
    std::shared_ptr<State> state_;
    std::thread watcher_;
};

}  // namespace corvane
