#include "Platform/Display/WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <deque>

#include "Platform/Display/Connection.h"

namespace corvane::X11 {

namespace {

// Frames put the client window at most a few levels down; a deeper search finds only the
// application's own subwindows.
constexpr int clientSearchDepth = 3;
constexpr int clientSearchWindows = 64;

std::optional<std::string> textProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> out;
    if (data && format == 8 && count > 0) {
        std::string text(reinterpret_cast<const char*>(data), count);
        if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
        if (!text.empty()) out = std::move(text);
    }
    if (data) XFree(data);
    return out;
}

std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

bool hasProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success &&
                       type != None;
    if (data) XFree(data);
    return found;
}

// The window inside `top` that the application made: the first with WM_STATE, breadth first;
// `top` itself when there is no window manager to set WM_STATE.
Window clientOf(Display* display, Window top, Atom wmState) {
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    int visited = 0;
    while (!queue.empty() && visited < clientSearchWindows) {
        auto [window, depth] = queue.front();
        queue.pop_front();
        ++visited;
        if (hasProperty(display, window, wmState)) return window;
        if (depth >= clientSearchDepth) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
            XFree(children);
        }
    }
    return top;
}

}  // namespace

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> applicationId(const std::optional<std::string>& gtkApplicationId,
                                         const std::optional<std::string>& desktopFile,
                                         const std::optional<std::string>& wmClassInstance,
                                         const std::optional<std::string>& wmClassClass) {
    if (gtkApplicationId && !gtkApplicationId->empty()) return lowered(*gtkApplicationId);
    if (desktopFile && !desktopFile->empty()) {
        std::string_view id = *desktopFile;
        if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
        constexpr std::string_view suffix = ".desktop";
        if (id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix)
            id.remove_suffix(suffix.size());
        if (!id.empty()) return lowered(id);
    }
    if (wmClassClass && !wmClassClass->empty()) return lowered(*wmClassClass);
    if (wmClassInstance && !wmClassInstance->empty()) return lowered(*wmClassInstance);
    return std::nullopt;
}

std::vector<TopWindow> topWindows(Display* display) {
    std::vector<TopWindow> out;
    const Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const Atom gtkId = XInternAtom(display, "_GTK_APPLICATION_ID", False);
    const Atom kdeDesktop = XInternAtom(display, "_KDE_NET_WM_DESKTOP_FILE", False);
    const Atom bamfDesktop = XInternAtom(display, "_BAMF_DESKTOP_FILE", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom opacityAtom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count) || !children) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        TopWindow top;
        top.window = children[i];
        top.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                      attributes.height + 2 * attributes.border_width};
        const Window client = clientOf(display, children[i], wmState);
        std::optional<std::string> instance, klass;
        XClassHint hint{};
        if (XGetClassHint(display, client, &hint)) {
            if (hint.res_name) instance = hint.res_name;
            if (hint.res_class) klass = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        std::optional<std::string> desktop = textProperty(display, client, kdeDesktop);
        if (!desktop) desktop = textProperty(display, client, bamfDesktop);
        top.appId = applicationId(textProperty(display, client, gtkId), desktop, instance, klass);
        top.processId = static_cast<int>(cardinal(display, client, pidAtom).value_or(0) & 0x7fffffff);
        // Clients set their opacity on their own window; window managers copy it to the frame.
        auto opacity = cardinal(display, client, opacityAtom);
        if (!opacity) opacity = cardinal(display, children[i], opacityAtom);
        if (opacity) top.alpha = static_cast<double>(*opacity & 0xffffffffUL) / 4294967295.0;
        top.title = textProperty(display, client, nameAtom);
        if (!top.title) top.title = textProperty(display, client, XA_WM_NAME);
        out.push_back(std::move(top));
    }
    XFree(children);
    return out;
}

std::optional<Window> frontWindow(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window focus = None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window manager names the active window; without one, the input focus is the front.
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        focus = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (focus == None) {
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
    }
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    // Up to the child of the root that holds it, within a bounded climb.
    for (int level = 0; level < 32; ++level) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, focus, &rootReturn, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) return focus;
        if (parent == None) return std::nullopt;
        focus = parent;
    }
    return std::nullopt;
}

}  // namespace corvane::X11
