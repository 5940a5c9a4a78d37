#pragma once

// How the helper's own input is told from everybody else's on X11.
//
// X events carry no field a poster may fill in, and every XTest client's input (ours, xdotool's)
// comes through the same core XTest devices, so neither the event nor its device can say whose it
// is. The poster therefore writes down each request it is about to make — a key or button press,
// or a move to a point — and the tap, hearing the raw event it causes, finds and uses up the entry:
// a raw event with no entry is the user's (real devices and other programs' synthetic input alike).
// A pointer warp causes no raw event at all, so the tap also watches where the pointer stands; a
// position other than the one our last move asked for is someone else's doing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace corvane {

class InputLedger {
  public:
    enum class Kind { key, button, motion };

    // Entries the tap has not matched by then are forgotten: the raw event never came (a move to
    // where the pointer already was) or the tap is not listening.
    static constexpr std::chrono::seconds keep{3};
    static constexpr std::size_t maxEntries = 4096;

    struct Point {
        int x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    // The one ledger of this process, shared by its poster and its tap.
    static InputLedger& shared();

    // Before the request goes out: a press of key code or button `detail`, or a move to `at`.
    void posted(Kind kind, int detail, std::optional<Point> at = std::nullopt);
    // A raw event was heard; true when it is one of ours (its entry is used up). `at` is where a
    // raw motion put the pointer, when the event says.
    bool heard(Kind kind, int detail, std::optional<Point> at = std::nullopt);
    // Whether the pointer standing at `at` is where our last move put it.
    bool ownPosition(Point at) const;

  private:
    struct Entry {
        Kind kind;
        int detail;
        std::optional<Point> at;
        std::chrono::steady_clock::time_point when;
    };
    void forgetOld(std::chrono::steady_clock::time_point now);

    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    std::optional<Point> lastMove_;
};

}  // namespace corvane
