#include "Deskhand/Accessibility/AccessibilityReader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Deskhand/Accessibility/AccessibilityNode.h"
#include "Deskhand/Accessibility/DialogFacts.h"
#include "Deskhand/Accessibility/ElementFacts.h"
#include "Deskhand/Accessibility/SystemMenu.h"
#include "Deskhand/HiddenApps.h"
#include "Platform/AccessibilityTree/Tree.h"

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

bool AccessibilityReader::systemMenuOpen() {
    if (!AccessibilityTree::available()) return false;
    const auto top = frontTop();
    if (!top || top->processId <= 0) return false;
    auto window = AccessibilityTree::activeWindow(top->processId);
    if (!window) {
        auto all = AccessibilityTree::windows(top->processId, 1);
        if (all.empty()) return false;
        window = all.front();
    }
    const auto bar = AccessibilityTree::menuBar(*window);
    // An application too busy to answer may be showing the menu.
    if (bar.outcome == AccessibilityTree::Asked::noReply) return true;
    if (!bar.element) return false;
    const auto title = AccessibilityNode(*bar.element).firstChild();
    return title && title->selected("AXSelected");
}

bool AccessibilityReader::onMenuBarTitle(Point point) {
    const auto answer = at(point);
    if (answer.outcome == AccessibilityTree::Asked::noReply) return true;
    return answer.element && SystemMenu::isTitle(AccessibilityNode(*answer.element));
}

bool AccessibilityReader::systemMenuAt(Point point) {
    const auto answer = at(point);
    // A position the application cannot answer for counts as a system menu.
    if (answer.outcome == AccessibilityTree::Asked::noReply) return true;
    return answer.element && SystemMenu::holds(AccessibilityNode(*answer.element));
}

}  // namespace corvane
