#pragma once

// The top-level windows of an X screen as the system-menu gate sees them: who made each (the
// window manager, a desktop shell, an application), where it takes pointer input, and which holds
// the keyboard focus.

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "Deskhand/Accessibility/SystemMenu.h"

namespace corvane::X11 {

// The viewable top-level windows, front first; absent when the server could not be read.
std::optional<std::vector<ScreenWindow>> desktopWindows(Display* display);

}  // namespace corvane::X11
