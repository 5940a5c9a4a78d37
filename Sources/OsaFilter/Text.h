#pragma once
// Text helpers shared by the policy code.

#include <string>
#include <string_view>

namespace corvane {

// Lower case with the full Unicode mapping of the root locale, so the result
// never depends on the user's language settings. Invalid UTF-8 becomes U+FFFD.
std::string lowercased(std::string_view utf8);

}  // namespace corvane
