#include "Platform/ScreenReading/AccessibilityReader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Platform/ScreenReading/AccessibilityNode.h"
#include "Deskhand/Accessibility/DialogFacts.h"
#include "Deskhand/Accessibility/ElementFacts.h"
#include "Deskhand/Accessibility/SystemMenu.h"
#include "Deskhand/HiddenApps.h"
#include "Platform/AccessibilityTree/Tree.h"
#include "Platform/Display/DesktopWindows.h"

namespace corvane {

namespace {

constexpr size_t applicationsLookedAt = 4;
constexpr size_t windowsLookedAt = 16;

int pixel(double coordinate) {
    return static_cast<int>(std::floor(coordinate));
}

bool covers(const X11::TopWindow& window, int x, int y) {
    const auto& b = window.bounds;
    return window.alpha > 0 && x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height;
}

std::vector<std::unique_ptr<MenuNode>> nodes(std::vector<AccessibilityTree::Element> elements) {
    std::vector<std::unique_ptr<MenuNode>> out;
    for (auto& element : elements) out.push_back(std::make_unique<AccessibilityNode>(std::move(element)));
    return out;
}

}  // namespace

std::vector<X11::TopWindow> AccessibilityReader::windows() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return {};
    X11::ErrorTrap trap(display);
    auto stack = X11::topWindows(display);
    trap.failed();
    // The desktop's own icons window is no application's window, as the Mac leaves out its desktop.
    std::erase_if(stack, [](const X11::TopWindow& window) { return window.desktop; });
    // A window whose identifiers include a hidden one, or whose process shows such a window, is
    // named by that identifier, so the replies' guard sees it whichever form it was known by.
    std::map<int, std::string> hiddenProcesses;
    for (auto& window : stack)
        if (auto form = HiddenApps::hiddenAmong(window.identifiers)) {
            window.appId = *form;
            if (window.processId > 0) hiddenProcesses.emplace(window.processId, *form);
        }
    for (auto& window : stack)
        if (auto found = hiddenProcesses.find(window.processId); found != hiddenProcesses.end())
            window.appId = found->second;
    // The X stack lists the bottom first.
    std::reverse(stack.begin(), stack.end());
    return stack;
}

std::optional<X11::TopWindow> AccessibilityReader::frontTop() {
    std::optional<Window> front;
    {
        std::lock_guard<std::mutex> guard(connection_.lock());
        Display* display = connection_.display();
        if (!display) return std::nullopt;
        X11::ErrorTrap trap(display);
        front = X11::frontWindow(display);
        if (trap.failed()) return std::nullopt;
    }
    if (!front) return std::nullopt;
    for (auto& window : windows())
        if (window.window == *front) return window;
    return std::nullopt;
}

int AccessibilityReader::processOf(const X11::TopWindow& window) {
    if (window.processId > 0) return window.processId;
    // Pop-up menus often carry no process id; they belong to the application in front.
    const auto top = frontTop();
    return top ? top->processId : 0;
}

std::optional<std::string> AccessibilityReader::owner(int processId) {
    if (processId <= 0) return std::nullopt;
    for (const auto& window : windows())
        if (window.processId == processId && window.appId) return window.appId;
    return std::nullopt;
}

std::vector<ListedWindow> AccessibilityReader::listed() {
    std::vector<ListedWindow> out;
    for (const auto& window : windows())
        out.push_back(
            {window.appId,
             ScreenRect{static_cast<double>(window.bounds.x), static_cast<double>(window.bounds.y),
                        static_cast<double>(window.bounds.width), static_cast<double>(window.bounds.height)},
             window.alpha});
    return out;
}

std::vector<std::string> AccessibilityReader::onScreenApps() {
    std::set<std::string> apps;
    for (const auto& window : listed())
        if (window.alpha > 0 && window.bundleId) apps.insert(*window.bundleId);
    return {apps.begin(), apps.end()};
}

FrontInfo AccessibilityReader::front() {
    const auto top = frontTop();
    if (!top || !top->appId) return {};
    FrontInfo info{top->appId, std::nullopt};
    if (auto window = AccessibilityTree::activeWindow(top->processId))
        info.windowTitle = window->text("AXTitle");
    else
        info.windowTitle = top->title;
    return info;
}

std::optional<ElementInfo> AccessibilityReader::focused() {
    const auto top = frontTop();
    if (!top || top->processId <= 0) return std::nullopt;
    auto answer = AccessibilityTree::focused(top->processId);
    std::optional<AccessibilityTree::Element> element = answer.element;
    // Nothing inside has the keyboard focus: the focused window stands for it.
    if (!element) element = AccessibilityTree::activeWindow(top->processId);
    if (!element) return std::nullopt;
    return ElementFacts::read(AccessibilityNode(*element), owner(element->processId()));
}

AccessibilityTree::Answer AccessibilityReader::at(Point point) {
    // Input asks this before every pointer action: without an accessibility bus there is nobody to
    // ask, and the window list would only cost time.
    if (!AccessibilityTree::available()) return {};
    const int x = pixel(point.x), y = pixel(point.y);
    // The application whose window is in front at the point is the one asked.
    for (const auto& window : windows())
        if (covers(window, x, y)) return AccessibilityTree::elementAt(processOf(window), x, y);
    return {};
}

std::optional<ElementInfo> AccessibilityReader::element(Point point) {
    const auto answer = at(point);
    if (!answer.element) return std::nullopt;
    return ElementFacts::read(AccessibilityNode(*answer.element), owner(answer.element->processId()));
}

std::vector<DialogInfo> AccessibilityReader::dialogs(const std::string& bundleId) {
    const std::string wanted = X11::lowered(bundleId);
    std::vector<int> processes;
    for (const auto& window : windows()) {
        if (processes.size() == applicationsLookedAt) break;
        if (window.processId > 0 && window.appId && X11::lowered(*window.appId) == wanted &&
            std::find(processes.begin(), processes.end(), window.processId) == processes.end())
            processes.push_back(window.processId);
    }
    // File panels on this desktop are the application's own windows, so they come with its dialogs.
    std::vector<DialogInfo> found;
    for (int pid : processes) {
        const std::string name = AccessibilityTree::applicationName(pid).value_or(bundleId);
        auto some = DialogFacts::dialogs(nodes(AccessibilityTree::windows(pid, windowsLookedAt)), name);
        found.insert(found.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return found;
}

std::optional<AccessibilityReader::Stack> AccessibilityReader::stack() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return std::nullopt;
    auto windows = X11::desktopWindows(display);
    if (!windows) return std::nullopt;
    const int screen = DefaultScreen(display);
    return Stack{std::move(*windows), {DisplayWidth(display, screen), DisplayHeight(display, screen)}};
}

bool AccessibilityReader::answers(int processId) {
    if (processId <= 0 || !AccessibilityTree::available()) return false;
    return AccessibilityTree::reachable(processId) == AccessibilityTree::Asked::found;
}

std::optional<bool> AccessibilityReader::applicationAt(const Stack& desktop, Point point) {
    const auto hit = SystemMenu::at(desktop.windows, point);
    switch (hit.part) {
        case SystemMenu::Part::nothing:
        case SystemMenu::Part::desktop:
        case SystemMenu::Part::decoration:
        case SystemMenu::Part::system:
            return std::nullopt;
        case SystemMenu::Part::application:
            break;
    }
    if (!AccessibilityTree::available()) return false;
    int processId = hit.processId;
    // A pop-up menu that names no process belongs to the application in front, which lists it
    // under its menu bar.
    if (processId <= 0)
        for (const auto& window : desktop.windows)
            if (window.focused) processId = window.processId;
    if (processId <= 0) return false;
    const auto answer = AccessibilityTree::elementAt(processId, pixel(point.x), pixel(point.y));
    switch (answer.outcome) {
        case AccessibilityTree::Asked::found:
        case AccessibilityTree::Asked::nothing:
            return true;
        case AccessibilityTree::Asked::absent:
        case AccessibilityTree::Asked::noReply:
            return false;
    }
    return false;
}

bool AccessibilityReader::systemMenuOpen() {
    const auto desktop = stack();
    // Typing that nobody can tell the destination of counts as typing into a system menu.
    if (!desktop) return true;
    if (SystemMenu::open(desktop->windows, desktop->screen)) return true;
    const auto front = std::find_if(desktop->windows.begin(), desktop->windows.end(),
                                    [](const ScreenWindow& window) { return window.focused; });
    // Keys sent while nothing has the focus reach nobody.
    if (front == desktop->windows.end()) return false;
    switch (SystemMenu::kindOf(*front)) {
        case SystemMenu::Part::application:
            break;
        case SystemMenu::Part::nothing:
        case SystemMenu::Part::desktop:
            return false;
        case SystemMenu::Part::system:
        case SystemMenu::Part::decoration:
            return true;
    }
    // The application in front must be there to answer, as it must for a point.
    return !answers(front->processId);
}

bool AccessibilityReader::onMenuBarTitle(Point point) {
    const auto desktop = stack();
    if (!desktop) return true;
    switch (SystemMenu::at(desktop->windows, point).part) {
        case SystemMenu::Part::nothing:
        case SystemMenu::Part::desktop:
            return false;
        // A press on a shell's bar opens its menu and the release chooses from it; a frame's menu
        // button does the same with the window menu, and where a frame keeps its button only the
        // window manager knows.
        case SystemMenu::Part::system:
        case SystemMenu::Part::decoration:
            return true;
        case SystemMenu::Part::application:
            break;
    }
    // An application's own menu bar is the application's business.
    return !applicationAt(*desktop, point).value_or(false);
}

bool AccessibilityReader::systemMenuAt(Point point) {
    const auto desktop = stack();
    // A position nobody can answer for counts as a system menu.
    if (!desktop) return true;
    switch (SystemMenu::at(desktop->windows, point).part) {
        case SystemMenu::Part::nothing:
        case SystemMenu::Part::desktop:
        case SystemMenu::Part::decoration:
            return false;
        case SystemMenu::Part::system:
            return true;
        case SystemMenu::Part::application:
            break;
    }
    return !applicationAt(*desktop, point).value_or(false);
}

}  // namespace corvane
