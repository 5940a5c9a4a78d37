#include "Platform/Display/DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/Display/Connection.h"
#include "Platform/Display/WindowList.h"

namespace corvane::X11 {

namespace {

constexpr long typesRead = 16;
// The X.Org server's mask when it keeps the default limit of clients.
constexpr XID usualResourceMask = 0x1fffff;

// The bits of a resource identifier that number it within its client; the rest name the client.
// The server gives every client the same mask when it connects; Xlib keeps it to itself, so it is
// read once from a connection of our own.
XID resourceMask(Display* display) {
    static const XID mask = [display] {
        XID found = usualResourceMask;
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(DisplayString(display), &screen);
        if (connection && !xcb_connection_has_error(connection))
            if (const xcb_setup_t* setup = xcb_get_setup(connection); setup && setup->resource_id_mask)
                found = setup->resource_id_mask;
        if (connection) xcb_disconnect(connection);
        return found;
    }();
    return mask;
}




std::vector<std::string> typesOf(Display* display, Window window) {
    std::vector<std::string> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, typesRead,
                           False, XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32 && count > 0) {
        std::vector<Atom> atoms(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
        std::vector<char*> names(atoms.size(), nullptr);
        if (XGetAtomNames(display, atoms.data(), static_cast<int>(atoms.size()), names.data()))
            for (char* name : names)
                if (name) {
                    out.emplace_back(name);
                    XFree(name);
                }
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::string> processName(int processId) {
    if (processId <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(processId) + "/comm");
    std::string name;
    if (!std::getline(file, name) || name.empty()) return std::nullopt;
    return name;
}

ScreenRect rect(int x, int y, int width, int height) {
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
            static_cast<double>(height)};
}

// Where the window takes the pointer, in root coordinates; absent when the server cannot say.
std::optional<std::vector<ScreenRect>> inputRegion(Display* display, Window window, int x, int y) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (!rects) return count == 0 ? std::optional<std::vector<ScreenRect>>(std::vector<ScreenRect>{})
                                  : std::nullopt;
    std::vector<ScreenRect> out;
    for (int i = 0; i < count; ++i)
        out.push_back(rect(x + rects[i].x, y + rects[i].y, rects[i].width, rects[i].height));
    XFree(rects);
    return out;
}



}  // namespace

std::optional<std::vector<ScreenWindow>> desktopWindows(Display* display) {
    if (!display) return std::nullopt;
    ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    int shapeEvent = 0, shapeError = 0;
    const bool shapes = XShapeQueryExtension(display, &shapeEvent, &shapeError);

    const XID mask = resourceMask(display);
    const auto check = managerCheck(display);
    // 0 when the window manager does not say which process it is.
    const unsigned long managerPid = check ? cardinal(display, *check, pidAtom, XA_CARDINAL).value_or(0) : 0;
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    const auto focus = topLevelOf(display, focused);

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return std::nullopt;
    std::vector<ScreenWindow> out;
    for (unsigned int i = 0; i < count; ++i) {
        const Window top = children[i];
        XWindowAttributes attributes;
        // A window that went away in between is simply not there any more.
        if (!XGetWindowAttributes(display, top, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        ScreenWindow window;
        const int border = attributes.border_width;
        window.bounds = rect(attributes.x, attributes.y, attributes.width + 2 * border,
                             attributes.height + 2 * border);
        window.overrideRedirect = attributes.override_redirect;
        if (shapes) {
            // Unshaped windows give their whole rectangle back; an unreadable region counts as all of it.
            window.inputRegion = inputRegion(display, top, attributes.x + border, attributes.y + border);
        }
        const auto client = clientInside(display, top, wmState);
        const Window inside = client.value_or(top);
        if (client) {
            XWindowAttributes clientAttributes;
            int x = 0, y = 0;
            Window child = 0;
            if (XGetWindowAttributes(display, *client, &clientAttributes) &&
                XTranslateCoordinates(display, *client, root, 0, 0, &x, &y, &child))
                window.client = rect(x, y, clientAttributes.width, clientAttributes.height);
            // A frame whose application cannot be placed stays the window manager's as a whole.
        }
        window.windowManagerCheck = check && top == *check;
        const auto ownPid = cardinal(display, top, pidAtom, XA_CARDINAL);
        window.byWindowManager =
            check && ((top & ~mask) == (*check & ~mask) ||
                      (managerPid > 0 && ownPid.value_or(0) == managerPid));
        window.focused = focus && *focus == top;
        window.processId =
            static_cast<int>(cardinal(display, inside, pidAtom, XA_CARDINAL).value_or(0) & 0x7fffffff);
        window.processName = processName(window.processId);
        XClassHint hint{};
        if (XGetClassHint(display, inside, &hint)) {
            if (hint.res_name) window.instance = std::string(hint.res_name);
            if (hint.res_class) window.windowClass = std::string(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        window.types = typesOf(display, inside);
        out.push_back(std::move(window));
    }
    if (children) XFree(children);
    // Errors of windows that vanished between two requests are expected and already left out.
    trap.failed();
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace corvane::X11
