#pragma once

// The platform's virtual key codes name key positions on the keyboard, not characters; X numbers the
// same positions by XKB key names ("AC01" is the key right of Caps Lock). A code is carried over by
// its position, so a shortcut lands on the same physical key whatever layout is loaded.

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::KeyPositions {

struct Position {
    std::uint16_t code;         // the platform's virtual key code
    std::string_view name;      // the XKB key name of the position
    std::uint8_t evdevKeyCode;  // the X key code of the position under the evdev key codes
};

// The position of a virtual key code; absent for codes without one (fn, media keys).
std::optional<Position> position(std::uint16_t code);

// Modifier keys that stand for the platform's modifier flags, left-hand keys.
inline constexpr std::uint16_t commandKey = 55;
inline constexpr std::uint16_t shiftKey = 56;
inline constexpr std::uint16_t optionKey = 58;
inline constexpr std::uint16_t controlKey = 59;

// The X key codes of every position on this display, indexed by virtual code (0: no such key): looked
// up by key name (and alias) in the server's XKB names, else the evdev codes when the server gives no
// names. One round trip; callers keep the table until the keyboard changes.
using KeyCodeTable = std::array<KeyCode, 128>;
KeyCodeTable keyCodes(Display* display);

}  // namespace corvane::KeyPositions
