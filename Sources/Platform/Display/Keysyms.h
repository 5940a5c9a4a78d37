#pragma once

// Characters and X keysyms. Latin-1 characters are their own keysyms; every other character has the
// Unicode keysym 0x01000000 + code point, which X clients turn back into the character.

#include <X11/X.h>

#include <optional>
#include <string>

namespace corvane::Keysyms {

// The keysym that types `codePoint`; control characters typed as keys get their key's keysym (tab,
// return, backspace, escape). Absent for characters no key can type (other controls, surrogates).
std::optional<KeySym> forCharacter(char32_t codePoint);

// The character a keysym types, as UTF-8; absent for keysyms that type none (modifiers, function
// keys) and for legacy non-Latin-1 keysyms, which shortcuts never need to match.
std::optional<std::string> character(KeySym keysym);

}  // namespace corvane::Keysyms
