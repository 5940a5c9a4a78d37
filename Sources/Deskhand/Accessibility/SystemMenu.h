#pragma once
// The system menu on this desktop is the desktop shell's and the window manager's own: the
// session and power menus, the shell's bars and panels with their menus, the window manager's
// window and root menus. An application's own menus are the application's business. Input must
// not reach the former, and a position nobody can answer for counts as one of them.

#include <optional>
#include <string>
#include <vector>

#include "Deskhand/Scaling.h"

namespace corvane {

// One top-level window of the stack, as the system-menu gate sees it. Rectangles are in screen
// points (whole pixels on this desktop).
struct ScreenWindow {
    ScreenRect bounds;
    // The application's own window inside a window manager's frame; absent when the top-level
    // window is the application's (no frame) or made by nobody's client.
    std::optional<ScreenRect> client;
    // Where the window takes pointer input: absent when the whole of `bounds` does.
    std::optional<std::vector<ScreenRect>> inputRegion;
    bool overrideRedirect = false;
    // Made by the window manager's own connection to the X server, or by its process.
    bool byWindowManager = false;
    // The window the window manager names as its own (_NET_SUPPORTING_WM_CHECK).
    bool windowManagerCheck = false;
    // It, or a window inside it, holds the keyboard focus.
    bool focused = false;
    // What the application inside says of itself.
    int processId = 0;                       // 0 when unknown
    std::optional<std::string> processName;  // the kernel's short name of the process (15 bytes at most)
    std::optional<std::string> instance;     // WM_CLASS
    std::optional<std::string> windowClass;  // WM_CLASS
    std::vector<std::string> types;          // _NET_WM_WINDOW_TYPE names, e.g. "_NET_WM_WINDOW_TYPE_DOCK"
    bool operator==(const ScreenWindow&) const = default;
};

namespace SystemMenu {

// Whose a part of the screen is.
enum class Part {
    nothing,      // the bare root window: nobody's
    application,  // an application's window: the application answers for it
    system,       // the window manager's or the desktop shell's (a menu, a bar, a session dialog)
    decoration,   // a window manager's frame around an application: title bar, borders, buttons
    desktop,      // the desktop's own window (icons on the background)
};

// What lies at a point of the screen, and the process to ask when it is an application's.
struct Hit {
    Part part = Part::nothing;
    int processId = 0;
    bool operator==(const Hit&) const = default;
};

// Whether a program (its process name or a WM_CLASS part) is a known desktop shell, panel or
// session dialog.
bool isShell(const std::string& program);
// What the application's part of a window is (the client inside a frame, or the whole window).
Part kindOf(const ScreenWindow& window);
// The frontmost window taking pointer input at the point decides.
Hit at(const std::vector<ScreenWindow>& frontFirst, Point point);
// Whether the window manager or the shell shows a menu or holds the keyboard, so that typing would
// go into it.
bool open(const std::vector<ScreenWindow>& frontFirst, ScreenSize screen);

}  // namespace SystemMenu

}  // namespace corvane
