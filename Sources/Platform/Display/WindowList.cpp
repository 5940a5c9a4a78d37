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

int processId(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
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
        top.processId = processId(display, client, pidAtom);
        out.push_back(std::move(top));
    }
    XFree(children);
    return out;
}

}  // namespace corvane::X11
