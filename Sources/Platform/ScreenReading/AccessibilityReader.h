#pragma once
// The router's screen reader on this desktop: elements from the applications'
// accessibility trees (AT-SPI), windows and the front application from the X
// server. Applications are known by the identifier their windows carry (the
// same one the capture's hidden list uses), found through the process id.

#include <optional>
#include <string>
#include <vector>

#include "Deskhand/Accessibility/SystemMenu.h"
#include "Deskhand/ScreenReading.h"
#include "Platform/AccessibilityTree/Tree.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/WindowList.h"

namespace corvane {

class AccessibilityReader : public ScreenReading {
  public:
    std::optional<ElementInfo> focused() override;
    std::optional<ElementInfo> element(Point point) override;
    std::vector<ListedWindow> listed() override;
    std::vector<std::string> onScreenApps() override;
    FrontInfo front() override;
    std::vector<DialogInfo> dialogs(const std::string& bundleId) override;
    bool systemMenuOpen() override;
    bool onMenuBarTitle(Point point) override;
    bool systemMenuAt(Point point) override;

  private:
    struct Stack {
        std::vector<ScreenWindow> windows;
        ScreenSize screen;
    };
    // The windows as the system-menu gate sees them; absent when the X server cannot be read.
    std::optional<Stack> stack();
    // Whether the application whose window takes the point answers for it: it is on the
    // accessibility bus and replies in time. Absent when the point is no application's.
    std::optional<bool> applicationAt(const Stack& desktop, Point point);
    // Whether the process's application is on the accessibility bus and replies in time.
    bool answers(int processId);
    // The viewable top-level windows, front first.
    std::vector<X11::TopWindow> windows();
    std::optional<X11::TopWindow> frontTop();
    int processOf(const X11::TopWindow& window);
    // The element at a point, asked of the application whose window is in front there.
    AccessibilityTree::Answer at(Point point);
    // The identifier of the application a process id belongs to.
    std::optional<std::string> owner(int processId);

    X11::Connection connection_;
};

}  // namespace corvane
