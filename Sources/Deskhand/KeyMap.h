#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Deskhand/InputRequest.h"
#include "Deskhand/KeyLayout.h"

namespace corvane {

// One key combination resolved: the virtual code to press and the modifier flags to press it with.
struct KeyPress {
    std::uint16_t code = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyPress&) const = default;
};

namespace KeyMap {

// Modifier names (exact, lower case) to flags.
const std::map<std::string, std::uint64_t, std::less<>>& modifierFlags();
// Key names (exact) to the virtual codes of the US key positions.
const std::map<std::string, std::uint16_t, std::less<>>& codes();

// The flags of "cmd+shift" and the like; absent or empty text is no flags.
std::variant<std::uint64_t, InputFault> flags(std::optional<std::string_view> modifiers);
// One combination such as "cmd+shift+t".
std::variant<KeyPress, InputFault> press(std::string_view keys, const KeyLayout& layout);
// The code to post for a key name whose US code is `usual`, so that letter shortcuts land on the letter
// the user sees in their layout.
std::uint16_t place(std::string_view name, std::uint16_t usual, const KeyLayout& layout);
// Whether the press is command-shift with the key that types q, which logs the user out.
bool logsOut(std::uint16_t code, std::uint64_t flags, const KeyLayout& layout);
// Whether the press is command-control with the key that types q, which locks the screen. Where
// command is posted as another modifier the press reaches an application as something milder, but
// what was asked for is the lock.
bool locks(std::uint16_t code, std::uint64_t flags, const KeyLayout& layout);

}  // namespace KeyMap
}  // namespace corvane
