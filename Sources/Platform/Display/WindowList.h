#pragma once

// The top-level windows of an X screen and the application each belongs to.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Display/Picture.h"

namespace corvane::X11 {

struct TopWindow {
    Window window = 0;
    Picture::Rect bounds;              // root coordinates, border included
    std::optional<std::string> appId;  // lower case
    int processId = 0;                 // 0 when the window does not say
    double alpha = 1.0;                // from _NET_WM_WINDOW_OPACITY, 0 (clear) to 1 (opaque)
    std::optional<std::string> title;
};

// The application identifier of a window: its GTK application id, else its desktop-file id (a
// path's last part, without ".desktop"), else its WM_CLASS class (or, without one, its instance
// name); lower-cased. Absent when the window names none.
std::optional<std::string> applicationId(const std::optional<std::string>& gtkApplicationId,
                                         const std::optional<std::string>& desktopFile,
                                         const std::optional<std::string>& wmClassInstance,
                                         const std::optional<std::string>& wmClassClass);

// Lower case of ASCII letters only: identifiers are compared the way the hidden list compares them.
std::string lowered(std::string_view text);

// The viewable top-level windows, bottom of the stack first. With a window manager, the properties
// are read from the client window inside each frame.
std::vector<TopWindow> topWindows(Display* display);

// The top-level window in front: the window manager's active window, else the one holding the input
// focus. Absent when no window has the focus.
std::optional<Window> frontWindow(Display* display);

}  // namespace corvane::X11
