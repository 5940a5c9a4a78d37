#pragma once

#include <string>

namespace corvane::Desktop {

// The current user's home folder: $HOME when it is an absolute path, else the
// user database's entry; "/" when neither says.
std::string userHome();

}  // namespace corvane::Desktop
