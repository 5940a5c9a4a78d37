#pragma once

// What a Mac key combination means to Linux applications, and which of Linux's own combinations a bot
// never gets. Pure: the keyboard layout comes in as a function, so the table is tested without X.
//
// Combinations come in as the platform's virtual key code (a key position) and the Mac's modifier
// flags; they go out as strokes: Linux modifiers held around one key position. The Mac's command key
// is Linux's Control for shortcuts; the rows of `strokes` say where that is not the whole story, and
// `refused` judges what would actually reach Linux, so a Mac combination that turns into a way out of
// the session is refused whatever it was called.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::Shortcuts {

// Linux's modifier keys, as bits.
enum Modifier : std::uint8_t {
    control = 1 << 0,
    alt = 1 << 1,
    shift = 1 << 2,
    super = 1 << 3,
};

// One press on Linux: the modifiers go down, then the key (a virtual code, as on the Mac); a stroke
// without a key is a tap of its modifiers alone.
struct Stroke {
    std::optional<std::uint16_t> key;
    std::uint8_t modifiers = 0;
    bool operator==(const Stroke&) const = default;
};

// The character (UTF-8) the key at a virtual code types without modifiers in the current layout, or
// absent when the layout cannot say; letters are then taken at their US positions.
using Character = std::function<std::optional<std::string>(std::uint16_t code)>;

// The Linux modifiers for the Mac's flags, outside any row of the table: command and control are
// Control, option is Alt, shift is Shift. Pointer actions use these as they are.
std::uint8_t modifiers(std::uint64_t flags);

// The strokes a Mac combination stands for, in order: all but the last are pressed and released when
// the Mac key goes down; the last is held while the Mac key is held. Never empty.
std::vector<Stroke> strokes(std::uint16_t code, std::uint64_t flags, const Character& character);

// Whether the stroke, as Linux reads it, leaves, locks or switches away from the session, ends the X
// server, or moves keyboard focus into the desktop's own menus or the menu bar.
bool refused(const Stroke& stroke, const Character& character);
// Whether any stroke of the Mac combination is refused.
bool refused(std::uint16_t code, std::uint64_t flags, const Character& character);

}  // namespace corvane::Shortcuts
