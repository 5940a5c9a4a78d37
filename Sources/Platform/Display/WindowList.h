#pragma once

// The top-level windows of an X screen and the application each belongs to.

#include <X11/Xatom.h>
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
    std::optional<std::string> appId;  // lower case; the one identifier replies name the application by
    // Every identifier the window or its process carries (application id, desktop-file id, WM_CLASS
    // instance and class, Flatpak id, Snap name), lower case, each once. A hidden list is matched on
    // all of them: a window cannot leave one out by carrying another.
    std::vector<std::string> identifiers;
    int processId = 0;                 // 0 when the window does not say
    double alpha = 1.0;                // from _NET_WM_WINDOW_OPACITY, 0 (clear) to 1 (opaque)
    std::optional<std::string> title;  // valid UTF-8
    bool desktop = false;              // _NET_WM_WINDOW_TYPE_DESKTOP: the desktop's own icons window
};

// What a window and its process say about the application, as read.
struct WindowNames {
    std::optional<std::string> gtkApplicationId;
    std::vector<std::string> desktopFiles;  // ids or paths, with or without ".desktop"
    std::optional<std::string> wmClassInstance;
    std::optional<std::string> wmClassClass;
    std::vector<std::string> processIds;  // Flatpak ids and Snap names found for the process
};

// The application identifier of a window: its GTK application id, else its desktop-file id (a
// path's last part, without ".desktop"), else its WM_CLASS class (or, without one, its instance
// name); lower-cased. Absent when the window names none.
std::optional<std::string> applicationId(const std::optional<std::string>& gtkApplicationId,
                                         const std::optional<std::string>& desktopFile,
                                         const std::optional<std::string>& wmClassInstance,
                                         const std::optional<std::string>& wmClassClass);

// Every identifier form of `names`, lower-cased, without empty or repeated ones. A Snap desktop-file
// id "<snap>_<app>" also gives the Snap name.
std::vector<std::string> identifierForms(const WindowNames& names);

// The identifiers a process's own files give. `flatpakInfo` is /proc/<pid>/root/.flatpak-info,
// `cgroup` is /proc/<pid>/cgroup ("app-flatpak-<id>-<n>.scope", "snap.<name>.<app>…"),
// `environment` is /proc/<pid>/environ (FLATPAK_ID, SNAP_NAME, SNAP_INSTANCE_NAME). What a
// process writes of itself can only add identifiers, never take one away.
std::vector<std::string> processIdentifiers(std::string_view flatpakInfo, std::string_view cgroup,
                                            std::string_view environment);

// Lower case of ASCII letters only: identifiers are compared the way the hidden list compares them.
std::string lowered(std::string_view text);

// Text of a window property as valid UTF-8: bytes that are not UTF-8 become U+FFFD.
std::string repairedUtf8(std::string_view bytes);
// ISO 8859-1 (the STRING type of X properties) as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// Readers of window properties, shared by the window list and the reading of the desktop's own
// windows. A 32-bit property holding one value of `type`; whether a property is set at all.
std::optional<unsigned long> cardinal(Display* display, Window window, Atom property, Atom type = XA_CARDINAL);
bool hasProperty(Display* display, Window window, Atom property);
// The window below `top` (not `top` itself) that an application made, the first with WM_STATE breadth
// first, within a bounded search; absent when `top` carries WM_STATE itself or none is found.
std::optional<Window> clientInside(Display* display, Window top, Atom wmState);
// The child of the root that holds `window`, within a bounded climb; absent for none, the root, or a
// window that is gone.
std::optional<Window> topLevelOf(Display* display, Window window);
// The check window of the window manager that runs now (`_NET_SUPPORTING_WM_CHECK`, naming itself).
// A manager that has gone leaves the root's property behind, naming a window that may be gone or
// somebody else's by now: it is looked for among the root's children, so nothing is asked of a
// window that does not exist.
std::optional<Window> managerCheck(Display* display);

// The viewable top-level windows, bottom of the stack first. With a window manager, the properties
// are read from the client window inside each frame.
std::vector<TopWindow> topWindows(Display* display);

// The top-level window in front: the window manager's active window, else the one holding the input
// focus. Absent when no window has the focus.
std::optional<Window> frontWindow(Display* display);

}  // namespace corvane::X11
