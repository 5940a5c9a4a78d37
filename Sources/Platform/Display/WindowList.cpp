#include "Platform/Display/WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>

#include "Platform/Display/Connection.h"

namespace corvane::X11 {

namespace {

// Frames put the client window at most a few levels down; a deeper search finds only the
// application's own subwindows.
constexpr int clientSearchDepth = 3;
constexpr int clientSearchWindows = 64;
// A process's own files are read this far: the identifiers lie at the start, and any program may
// make them large.
constexpr std::size_t processFileLimit = 64 * 1024;
// Titles and identifiers longer than this are cut (in 32-bit units, as Xlib counts).
constexpr long propertyLongs = 1024;

struct RawProperty {
    Atom type = None;
    std::string bytes;
};

// An 8-bit property's bytes up to its first NUL.
std::optional<RawProperty> rawText(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, propertyLongs, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<RawProperty> out;
    if (data && format == 8 && count > 0) {
        std::string text(reinterpret_cast<const char*>(data), count);
        if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
        if (!text.empty()) out = RawProperty{type, std::move(text)};
    }
    if (data) XFree(data);
    return out;
}

// A text property as valid UTF-8, decoded by its type: STRING is Latin-1, COMPOUND_TEXT goes through
// Xlib's converter, anything else is taken as UTF-8 and repaired.
std::optional<std::string> textProperty(Display* display, Window window, Atom property) {
    std::optional<RawProperty> raw = rawText(display, window, property);
    if (!raw) return std::nullopt;
    if (raw->type == XA_STRING) return latin1ToUtf8(raw->bytes);
    if (raw->type == XInternAtom(display, "COMPOUND_TEXT", False)) {
        XTextProperty text{reinterpret_cast<unsigned char*>(raw->bytes.data()), raw->type, 8,
                           raw->bytes.size()};
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
            std::string joined;
            for (int i = 0; i < count; ++i)
                if (list[i]) joined += list[i];
            XFreeStringList(list);
            return repairedUtf8(joined);
        }
        // Without a converter for it, its ISO 8859-1 part is still readable; escapes become controls.
        return latin1ToUtf8(raw->bytes);
    }
    return repairedUtf8(raw->bytes);
}


bool holdsAtom(Display* display, Window window, Atom property, Atom wanted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, property, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        found = std::find(atoms, atoms + count, wanted) != atoms + count;
    }
    if (data) XFree(data);
    return found;
}



// The start of a regular file. Another program chooses what lies under /proc/<pid>/root, so a FIFO
// or a device there is not waited on or read.
std::string fileStart(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string out;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        out.resize(processFileLimit);
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return out;
}

std::vector<std::string> identifiersOfProcess(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return processIdentifiers(fileStart(base + "/root/.flatpak-info"), fileStart(base + "/cgroup"),
                              fileStart(base + "/environ"));
}

std::string_view desktopId(std::string_view id) {
    if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix)
        id.remove_suffix(suffix.size());
    return id;
}

void addForm(std::vector<std::string>& forms, std::string_view form) {
    if (form.empty()) return;
    std::string low = lowered(form);
    if (std::find(forms.begin(), forms.end(), low) == forms.end()) forms.push_back(std::move(low));
}

}  // namespace

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string repairedUtf8(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 4)) bytes = bytes.substr(0, INT32_MAX / 4);
    const auto size = static_cast<int32_t>(bytes.size());
    // Every ill-formed sequence becomes U+FFFD on the way to UTF-16, which then goes back well formed.
    std::u16string units(bytes.size(), u'\0');
    int32_t unitCount = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), size, &unitCount, bytes.data(), size, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    std::string out(static_cast<std::size_t>(unitCount) * 3, '\0');
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), unitCount, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> applicationId(const std::optional<std::string>& gtkApplicationId,
                                         const std::optional<std::string>& desktopFile,
                                         const std::optional<std::string>& wmClassInstance,
                                         const std::optional<std::string>& wmClassClass) {
    if (gtkApplicationId && !gtkApplicationId->empty()) return lowered(*gtkApplicationId);
    if (desktopFile && !desktopFile->empty()) {
        const std::string_view id = desktopId(*desktopFile);
        if (!id.empty()) return lowered(id);
    }
    if (wmClassClass && !wmClassClass->empty()) return lowered(*wmClassClass);
    if (wmClassInstance && !wmClassInstance->empty()) return lowered(*wmClassInstance);
    return std::nullopt;
}

std::vector<std::string> identifierForms(const WindowNames& names) {
    std::vector<std::string> forms;
    if (names.gtkApplicationId) addForm(forms, *names.gtkApplicationId);
    for (const std::string& file : names.desktopFiles) {
        const std::string_view id = desktopId(file);
        addForm(forms, id);
        // Also as given: an id that itself ends in ".desktop" (com.bitwarden.desktop) may be written
        // without the file's suffix.
        std::string_view whole = file;
        if (auto slash = whole.rfind('/'); slash != std::string_view::npos) whole.remove_prefix(slash + 1);
        addForm(forms, whole);
        // Snap names its desktop files "<snap>_<app>".
        if (auto underscore = id.find('_'); underscore != std::string_view::npos && underscore > 0)
            addForm(forms, id.substr(0, underscore));
    }
    if (names.wmClassInstance) addForm(forms, *names.wmClassInstance);
    if (names.wmClassClass) addForm(forms, *names.wmClassClass);
    for (const std::string& id : names.processIds) addForm(forms, id);
    return forms;
}

std::vector<std::string> processIdentifiers(std::string_view flatpakInfo, std::string_view cgroup,
                                            std::string_view environment) {
    std::vector<std::string> out;
    const auto lines = [](std::string_view text, char separator, auto&& each) {
        while (!text.empty()) {
            const std::size_t end = std::min(text.find(separator), text.size());
            each(text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    };
    bool inApplication = false;
    lines(flatpakInfo, '\n', [&](std::string_view line) {
        if (!line.empty() && line.front() == '[')
            inApplication = line == "[Application]";
        else if (inApplication && line.substr(0, 5) == "name=")
            addForm(out, line.substr(5));
    });
    lines(cgroup, '\n', [&](std::string_view line) {
        lines(line, '/', [&](std::string_view unit) {
            constexpr std::string_view flatpak = "app-flatpak-", scope = ".scope", snap = "snap.";
            if (unit.substr(0, flatpak.size()) == flatpak && unit.size() > flatpak.size() + scope.size() &&
                unit.substr(unit.size() - scope.size()) == scope) {
                // "app-flatpak-<id>-<instance>.scope"
                std::string_view id =
                    unit.substr(flatpak.size(), unit.size() - flatpak.size() - scope.size());
                if (auto dash = id.rfind('-'); dash != std::string_view::npos && dash > 0)
                    id = id.substr(0, dash);
                addForm(out, id);
            } else if (unit.substr(0, snap.size()) == snap) {
                std::string_view name = unit.substr(snap.size());
                addForm(out, name.substr(0, name.find('.')));
            }
        });
    });
    lines(environment, '\0', [&](std::string_view entry) {
        for (std::string_view key : {"FLATPAK_ID=", "SNAP_NAME=", "SNAP_INSTANCE_NAME="})
            if (entry.substr(0, key.size()) == key) {
                std::string_view value = entry.substr(key.size());
                addForm(out, value);
                // A parallel install "<snap>_<key>" is still that snap.
                if (auto underscore = value.find('_'); underscore != std::string_view::npos && underscore > 0)
                    addForm(out, value.substr(0, underscore));
            }
    });
    return out;
}

std::optional<unsigned long> cardinal(Display* display, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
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

std::optional<Window> clientInside(Display* display, Window top, Atom wmState) {
    if (hasProperty(display, top, wmState)) return std::nullopt;
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    int visited = 0;
    while (!queue.empty() && visited < clientSearchWindows) {
        auto [window, depth] = queue.front();
        queue.pop_front();
        ++visited;
        if (window != top && hasProperty(display, window, wmState)) return window;
        if (depth >= clientSearchDepth) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
            XFree(children);
        }
    }
    return std::nullopt;
}

std::optional<Window> topLevelOf(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    if (window == None || window == PointerRoot || window == root) return std::nullopt;
    for (int level = 0; level < 32; ++level) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) return window;
        if (parent == None) return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

std::optional<Window> managerCheck(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto named = cardinal(display, root, check, XA_WINDOW);
    if (!named || *named == 0) return std::nullopt;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool present = false;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &n))
        for (unsigned int i = 0; i < n && !present; ++i) present = children[i] == *named;
    if (children) XFree(children);
    if (!present) return std::nullopt;
    const auto self = cardinal(display, static_cast<Window>(*named), check, XA_WINDOW);
    if (!self || *self != *named) return std::nullopt;
    return static_cast<Window>(*named);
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
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktopType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count) || !children) return out;
    // One process often owns many windows: its files are read once per listing.
    std::map<int, std::vector<std::string>> processIds;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        TopWindow top;
        top.window = children[i];
        top.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                      attributes.height + 2 * attributes.border_width};
        const Window client = hasProperty(display, children[i], wmState)
                                  ? children[i]
                                  : clientInside(display, children[i], wmState).value_or(children[i]);
        WindowNames names;
        XClassHint hint{};
        if (XGetClassHint(display, client, &hint)) {
            // WM_CLASS is of type STRING: Latin-1.
            if (hint.res_name) names.wmClassInstance = latin1ToUtf8(hint.res_name);
            if (hint.res_class) names.wmClassClass = latin1ToUtf8(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        names.gtkApplicationId = textProperty(display, client, gtkId);
        for (Atom atom : {kdeDesktop, bamfDesktop})
            if (auto file = textProperty(display, client, atom)) names.desktopFiles.push_back(*file);
        top.processId = static_cast<int>(cardinal(display, client, pidAtom).value_or(0) & 0x7fffffff);
        if (top.processId > 0) {
            auto found = processIds.find(top.processId);
            if (found == processIds.end())
                found = processIds.emplace(top.processId, identifiersOfProcess(top.processId)).first;
            names.processIds = found->second;
        }
        top.appId = applicationId(
            names.gtkApplicationId,
            names.desktopFiles.empty() ? std::nullopt : std::optional<std::string>(names.desktopFiles[0]),
            names.wmClassInstance, names.wmClassClass);
        top.identifiers = identifierForms(names);
        // Clients set their opacity on their own window; window managers copy it to the frame.
        auto opacity = cardinal(display, client, opacityAtom);
        if (!opacity) opacity = cardinal(display, children[i], opacityAtom);
        if (opacity) top.alpha = static_cast<double>(*opacity & 0xffffffffUL) / 4294967295.0;
        top.title = textProperty(display, client, nameAtom);
        if (!top.title) top.title = textProperty(display, client, XA_WM_NAME);
        top.desktop = holdsAtom(display, client, typeAtom, desktopType);
        out.push_back(std::move(top));
    }
    XFree(children);
    return out;
}

std::optional<Window> frontWindow(Display* display) {
    const Window root = DefaultRootWindow(display);
    // A window manager names the active window; without one, the input focus is the front. The name
    // counts only while the manager that wrote it still runs.
    if (managerCheck(display))
        if (const auto active = cardinal(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW))
            if (auto top = topLevelOf(display, static_cast<Window>(*active))) return top;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return topLevelOf(display, focus);
}

}  // namespace corvane::X11
