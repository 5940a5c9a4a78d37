#pragma once
// The router's screen reader on this desktop: elements from the applications'
// accessibility trees (AT-SPI), windows and the front application from the X
// server. Applications are known by the identifier their windows carry (the
// same one the capture's hidden list uses), found through the process id.

#include <optional>
#include <string>
#include <vector>

#include "Deskhand/ScreenReading.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/WindowList.h"

namespace corvane {

class AccessibilityReader : public ScreenReading {
  public:
    std::optional<ElementInfo> focused() override;
    std::optional<ElementInfo> element(Point at) override;
    std::vector<ListedWindow> listed() override;
    std::vector<std::string> onScreenApps() override;
    FrontInfo front() override;
    std::vector<DialogInfo> dialogs(const std::string& bundleId) override;
    bool systemMenuOpen() override;
    bool onMenuBarTitle(Point at) override;
    bool systemMenuAt(Point at) override;

  private:
    // The viewable top-level windows, front first.
    std::vector<X11::TopWindow> windows();
    std::optional<X11::TopWindow> frontTop();
    int processOf(const X11::TopWindow& window);
    // The identifier of the application a process id belongs to.
    std::optional<std::string> owner(int processId);

    X11::Connection connection_;
};

}  // namespace corvane
