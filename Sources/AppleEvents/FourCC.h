#pragma once
// Four-character codes: 32-bit values written as four characters, most
// significant byte first ('aevt' = 0x61657674). Letter case and trailing
// blanks are part of the code.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

using OSType = uint32_t;

// Every UTF-8 byte shifts in from the right, so a longer text keeps its last
// four bytes and a shorter one gets leading zero bytes. constexpr so that the
// tables can be built from literals.
constexpr OSType fourCC(std::string_view text) {
    OSType value = 0;
    for (char c : text) value = (value << 8) | static_cast<uint8_t>(c);
    return value;
}

// The four bytes of a code as text, invalid UTF-8 replaced by U+FFFD.
std::string text(OSType code);

}  // namespace corvane
