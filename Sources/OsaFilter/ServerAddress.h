#pragma once
// "open location" events whose URL names a file-sharing, file-transfer or
// screen-sharing server: the system would show the owner a login window.

#include <string_view>

#include "AppleEvents/Descriptor.h"

namespace corvane::ServerAddress {

inline constexpr OSType urlOpen = fourCC("GURL");  // both class and id

// True when the event opens a server address. A URL parameter that is there
// but cannot be read as text counts as one; a missing one does not.
bool opens(const Descriptor& event, OSType eventClass, OSType eventId);

// Whether the text, trimmed, begins with a server scheme (any letter case).
bool isServer(std::string_view text);

}  // namespace corvane::ServerAddress
