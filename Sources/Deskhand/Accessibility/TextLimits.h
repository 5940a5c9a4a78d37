#pragma once
// Texts read from other applications' interfaces are trimmed and cut before
// the host sees them.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::TextLimits {

// Without leading and trailing white space and line breaks (Unicode's white space).
std::string trimmed(std::string_view utf8);
// The first `characters` user-perceived characters of the trimmed text.
std::string cut(std::string_view utf8, size_t characters);

}  // namespace corvane::TextLimits
