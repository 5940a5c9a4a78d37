#pragma once
// The comparison form of a name or path: composed (Unicode NFC) and
// lower-cased without regard to the locale. Paths, volume names and closed
// places are compared in this form by the gate and the desktop alike.

#include <string>
#include <string_view>

namespace corvane::Desktop {

std::string composedLowerCase(std::string_view text);

}  // namespace corvane::Desktop
