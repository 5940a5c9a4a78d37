#include "Deskhand/Accessibility/SystemMenu.h"

#include <algorithm>
#include <iterator>
#include <string_view>


namespace corvane::SystemMenu {

namespace {

// The kernel keeps this many bytes of a process's name.
constexpr size_t processNameLength = 15;

// Desktop shells, their panels and the programs that ask whether to end the session. Each of them
// offers logging out, shutting down or locking within a click or two, and none of them is reliably
// on the accessibility bus, so all their windows count, not only their menus.
constexpr std::string_view shells[] = {
    "gnome-shell",           // GNOME's top bar, system menu and end-session dialog (also its window manager)
    "gnome-panel",           // GNOME Flashback's panels
    "gnome-flashback",       // GNOME Flashback's end-session dialog and desktop menus
    "plasmashell",           // KDE Plasma's panels, launcher (Leave) and desktop menu
    "ksmserver",             // KDE Plasma's session manager
    "ksmserver-logout-greeter",  // KDE Plasma's log-out screen
    "xfce4-panel",           // Xfce's panel, its Applications menu and action buttons
    "wrapper-2.0",           // Xfce panel plugins that run in a process of their own (the Whisker menu)
    "xfce4-session",         // Xfce's end-session dialog
    "xfce4-session-logout",  // the same, started on its own
    "xfdesktop",             // Xfce's desktop menu (it ends with Log Out)
    "mate-panel",            // MATE's panels and their System menu
    "mate-session",          // MATE's end-session dialog
    "lxpanel",               // LXDE's panel and its menu
    "lxsession-logout",      // LXDE's end-session dialog
    "lxqt-panel",            // LXQt's panel and its menu
    "lxqt-leave",            // LXQt's end-session dialog
    "lxqt-runner",           // LXQt's launcher, typed into
    "budgie-panel",          // Budgie's panel and its menus
    "budgie-wm",             // Budgie's window manager
    "budgie-polkit-dialog",  // Budgie's administrator password prompt
    "cinnamon",              // Cinnamon's shell: panel, menu, end-session dialog (also its window manager)
    "cinnamon-session-quit", // Cinnamon's end-session dialog started on its own
    "tint2",                 // stand-alone panels with launchers and session buttons
    "polybar",
    "plank",                 // a dock: its items start and quit programs
    "pcmanfm-qt",            // LXQt's desktop (with --desktop) and its menu
    "unity-panel-service",   // Unity's indicator menus (session, power)
    "gnome-session-binary",  // the GNOME session's own dialogs
    "polkit-gnome-authentication-agent-1",  // administrator password prompts: typing goes into them
};

bool contains(const ScreenRect& r, Point p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

bool takesInputAt(const ScreenWindow& window, Point point) {
    if (!contains(window.bounds, point)) return false;
    if (!window.inputRegion) return true;
    return std::any_of(window.inputRegion->begin(), window.inputRegion->end(),
                       [&](const ScreenRect& r) { return contains(r, point); });
}

bool hasType(const ScreenWindow& window, std::string_view type) {
    return std::find(window.types.begin(), window.types.end(), type) != window.types.end();
}

bool coversScreen(const ScreenRect& r, ScreenSize screen) {
    return r.x <= 0 && r.y <= 0 && r.x + r.width >= screen.width && r.y + r.height >= screen.height;
}

bool onScreen(const ScreenRect& r, ScreenSize screen) {
    return r.width > 1 && r.height > 1 && r.x < screen.width && r.y < screen.height && r.x + r.width > 0 &&
           r.y + r.height > 0;
}

// The window manager's own window that is not a frame: its menus, its pop-ups, its check window,
// or a compositor's stage.
bool managersOwn(const ScreenWindow& window) {
    return window.byWindowManager && !window.client;
}

}  // namespace

bool isShell(const std::string& program) {
    // Program names are ASCII; a name in other letters is no shell's.
    std::string name = program;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(std::begin(shells), std::end(shells), [&](std::string_view shell) {
        // A process name is the program's name cut short by the kernel.
        return name == shell ||
               (name.size() == processNameLength && shell.size() > processNameLength &&
                shell.substr(0, processNameLength) == name);
    });
}

Part kindOf(const ScreenWindow& window) {
    if (hasType(window, "_NET_WM_WINDOW_TYPE_DESKTOP")) return Part::desktop;
    for (const auto* program : {&window.processName, &window.instance, &window.windowClass})
        if (*program && isShell(**program)) return Part::system;
    // A panel of a desktop not named above.
    if (hasType(window, "_NET_WM_WINDOW_TYPE_DOCK")) return Part::system;
    return Part::application;
}

Hit at(const std::vector<ScreenWindow>& frontFirst, Point point) {
    for (const auto& window : frontFirst) {
        if (!takesInputAt(window, point)) continue;
        if (managersOwn(window)) return {Part::system, 0};
        if (window.client && !contains(*window.client, point)) return {Part::decoration, 0};
        const Part part = kindOf(window);
        return {part, part == Part::application ? window.processId : 0};
    }
    return {};
}

bool open(const std::vector<ScreenWindow>& frontFirst, ScreenSize screen) {
    for (const auto& window : frontFirst) {
        const bool system = managersOwn(window) || kindOf(window) == Part::system;
        if (!system) continue;
        // Whatever of theirs holds the keyboard gets what is typed: a menu, a launcher's search, an
        // end-session dialog.
        if (window.focused) return true;
        if (window.windowManagerCheck || !onScreen(window.bounds, screen)) continue;
        // A panel stays on screen all the time; its menus are windows of their own.
        if (hasType(window, "_NET_WM_WINDOW_TYPE_DOCK")) continue;
        // A compositing shell draws its bar and menus on one stage over the whole screen and lets
        // the pointer through where it shows nothing; a stage taking input everywhere shows
        // something modal: a menu, the end-session dialog, the overview.
        if (coversScreen(window.bounds, screen)) {
            const bool everywhere =
                !window.inputRegion ||
                std::any_of(window.inputRegion->begin(), window.inputRegion->end(),
                            [&](const ScreenRect& r) { return coversScreen(r, screen); });
            if (everywhere) return true;
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace corvane::SystemMenu
