#pragma once

// Hand-written fakes of the router's reading services, and a router over every fake, shared by the
// router tests, the line-handler fuzz target and the router benchmark. Each fake records what it was
// asked and answers what it was told.

#include <optional>
#include <string>
#include <vector>

#include "Deskhand/FakesCapture.h"
#include "Deskhand/FakesInput.h"
#include "Deskhand/FakesRealInput.h"
#include "Deskhand/Router.h"
#include "Deskhand/ScreenReading.h"

namespace corvane::testing {

class FakeReader : public ScreenReading {
  public:
    std::optional<ElementInfo> focusedElement;
    std::optional<ElementInfo> elementAtPoint;
    std::vector<ListedWindow> windows;
    std::vector<std::string> apps;
    FrontInfo frontApp;
    std::vector<DialogInfo> shownDialogs;
    bool menuOpen = false;
    std::vector<Point> menuTitles;  // points on a menu-bar title
    std::vector<Point> menuPoints;  // points inside a system menu

    std::vector<Point> elementsAsked;
    std::vector<std::string> dialogsAsked;
    int menuOpenAsked = 0;

    std::optional<ElementInfo> focused() override { return focusedElement; }
    std::optional<ElementInfo> element(Point at) override {
        elementsAsked.push_back(at);
        return elementAtPoint;
    }
    std::vector<ListedWindow> listed() override { return windows; }
    std::vector<std::string> onScreenApps() override { return apps; }
    FrontInfo front() override { return frontApp; }
    std::vector<DialogInfo> dialogs(const std::string& bundleId) override {
        dialogsAsked.push_back(bundleId);
        return shownDialogs;
    }
    bool systemMenuOpen() override {
        ++menuOpenAsked;
        return menuOpen;
    }
    bool onMenuBarTitle(Point at) override { return contains(menuTitles, at); }
    bool systemMenuAt(Point at) override { return contains(menuPoints, at); }

  private:
    static bool contains(const std::vector<Point>& points, Point at) {
        for (const auto& p : points)
            if (p == at) return true;
        return false;
    }
};

class FakePermissions : public PermissionReading {
  public:
    Permissions granted{true, true, false, false};
    int prompts = 0;
    std::optional<std::string> how;

    Permissions read() override { return granted; }
    std::optional<std::string> prompt() override {
        ++prompts;
        return how;
    }
};

// Every fake together with a router over them.
struct RouterFixture {
    FakeScreenCapturing screen;
    FakePostingBackend posting;
    EventPoster poster{posting};
    FakeReader reader;
    FakePermissions permissions;
    FakeRealInputWatching watcher;
    RealInputTracker tracker;
    FakeKeyLayout layout;
    Router router{screen, poster, reader, permissions, watcher, tracker, layout};
};

}  // namespace corvane::testing
