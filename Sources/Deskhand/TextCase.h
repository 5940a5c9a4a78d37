#pragma once

#include <string>
#include <string_view>

namespace corvane::TextCase {

// The text in lower case by Unicode's rules, whatever the process locale (a Turkish locale must not
// turn "I" into a dotless i). Invalid UTF-8 comes back with U+FFFD in place of the broken bytes.
std::string lowered(std::string_view text);

}  // namespace corvane::TextCase
