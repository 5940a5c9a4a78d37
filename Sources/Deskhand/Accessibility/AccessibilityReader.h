#pragma once
// The router's screen reader on this desktop: elements from the applications'
// accessibility trees (AT-SPI), windows and the front application from the X
// server. Applications are known by the identifier their windows carry (the
// same one the capture's hidden list uses), found through the process id.

#include <optional>
#include <string>
#include <vector>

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
