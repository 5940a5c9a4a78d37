#include "Deskhand/HeldInput.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Events = std::vector<SyntheticEvent>;

TEST(HeldInput, ReleasesWhatACutSequenceLeftHeld) {
    const Point p{5, 5}, q{50, 60};
    const MouseDownEvent down{p, MouseButton::left, 1, commandFlag};
    const MouseUpEvent upAtP{p, MouseButton::left, 1, commandFlag};
    struct Row {
        const char* name;
        Events posted;
        Events releases;
    };
    const Row rows[] = {
        {"nothing posted", {}, {}},
        {"cut drag releases where the button went down",
         {MoveEvent{p}, down, DragEvent{q, commandFlag}, DragEvent{q, commandFlag}},
         {upAtP}},
        {"complete click", {MoveEvent{p}, down, upAtP}, {}},
        {"any mouse-up clears the pending release", {down, MouseUpEvent{q, MouseButton::right, 2, 0}}, {}},
        {"right button, second click",
         {MouseDownEvent{q, MouseButton::right, 2, 0}, ScrollEvent{1, 1, 0}},
         {MouseUpEvent{q, MouseButton::right, 2, 0}}},
        {"held keys, latest first",
         {KeyEvent{55, true, 0}, KeyEvent{56, true, 0}},
         {KeyEvent{56, false, 0}, KeyEvent{55, false, 0}}},
        {"a released key is not released again",
         {KeyEvent{55, true, 0}, KeyEvent{56, true, 0}, KeyEvent{55, false, 0}, TextEvent{"x"}},
         {KeyEvent{56, false, 0}}},
        {"a key pressed twice is released once, with its last flags",
         {KeyEvent{8, true, commandFlag}, KeyEvent{9, true, 0}, KeyEvent{8, true, shiftFlag}},
         {KeyEvent{8, false, shiftFlag}, KeyEvent{9, false, 0}}},
        {"button before keys", {KeyEvent{56, true, 0}, down}, {upAtP, KeyEvent{56, false, 0}}},
    };
    for (const Row& row : rows) EXPECT_EQ(HeldInput::releases(row.posted), row.releases) << row.name;
}

}  // namespace
}  // namespace corvane
