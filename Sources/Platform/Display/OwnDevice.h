#pragma once

// The master device pair earlier versions of the helper posted through. The server keeps such a pair
// after the connection that made it is gone, so the poster removes any it finds at start; nothing
// makes one any more (the helper posts through the core devices, see InputLedger.h).

#include <string_view>

namespace corvane::OwnDevice {

// The pair's name; the server names its devices "<name> pointer", "<name> keyboard",
// "<name> XTEST pointer" and "<name> XTEST keyboard".
inline constexpr std::string_view masterName = "corvane-deskhand";

// The core pointer and keyboard, which the server always numbers 2 and 3: a removed pair's devices
// go back to them.
inline constexpr int corePointer = 2;
inline constexpr int coreKeyboard = 3;

}  // namespace corvane::OwnDevice
