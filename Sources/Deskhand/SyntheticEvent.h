#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Deskhand/Scaling.h"

namespace corvane {

// Modifier flags as the platform's event flag bits.
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t shiftFlag = 0x20000;

// Written into every event the helper posts, so the real-input tap can tell them from the user's ("cvdh").
inline constexpr std::int64_t syntheticEventMarker = 0x63766468;

enum class MouseButton { left, right };

// The cases of a synthetic event, in posting order; every point is in screen points.
struct MoveEvent {
    Point point;
    bool operator==(const MoveEvent&) const = default;
};
struct MouseDownEvent {
    Point point;
    MouseButton button = MouseButton::left;
    int clicks = 1;  // 1 single, 2 double, 3 triple
    std::uint64_t flags = 0;
    bool operator==(const MouseDownEvent&) const = default;
};
struct MouseUpEvent {
    Point point;
    MouseButton button = MouseButton::left;
    int clicks = 1;
    std::uint64_t flags = 0;
    bool operator==(const MouseUpEvent&) const = default;
};
struct DragEvent {
    Point point;
    std::uint64_t flags = 0;
    bool operator==(const DragEvent&) const = default;
};
struct ScrollEvent {
    std::int32_t dx = 0;  // lines, positive to the left
    std::int32_t dy = 0;  // lines, positive upwards
    std::uint64_t flags = 0;
    bool operator==(const ScrollEvent&) const = default;
};
struct KeyEvent {
    std::uint16_t code = 0;  // virtual key code
    bool down = true;
    std::uint64_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
};
struct TextEvent {
    std::string text;  // UTF-8, typed as one unit
    bool operator==(const TextEvent&) const = default;
};

using SyntheticEvent =
    std::variant<MoveEvent, MouseDownEvent, MouseUpEvent, DragEvent, ScrollEvent, KeyEvent, TextEvent>;

}  // namespace corvane
