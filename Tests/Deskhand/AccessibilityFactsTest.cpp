// Element facts, dialog facts and the system menu over fake interface trees.
#include <gtest/gtest.h>

#include "Deskhand/Accessibility/DialogFacts.h"
#include "Deskhand/Accessibility/ElementFacts.h"
#include "Deskhand/Accessibility/SystemMenu.h"
#include "Deskhand/Accessibility/TextLimits.h"
#include "FakeTree.h"

namespace corvane {
namespace {

using test::element;
using test::FakeNode;

TEST(TextLimits, TrimAndCutCountCharactersNotBytes) {
    EXPECT_EQ(TextLimits::trimmed(" \n\t\u00a0Save\u2028 "), "Save");
    EXPECT_EQ(TextLimits::cut("  " + std::string(300, 'x') + "  ", 200), std::string(200, 'x'));
    // An accented letter written as two code points and a flag of two are one character each.
    EXPECT_EQ(TextLimits::cut("e\u0301\U0001F1EB\U0001F1F7z", 2), "e\u0301\U0001F1EB\U0001F1F7");
    EXPECT_EQ(TextLimits::cut("   ", 5), "");
}

// A document window with a login form: a group naming itself by two static
// texts, a user field, a password field, and a default button.
struct LoginWindow {
    std::shared_ptr<test::FakeElement> window = element("AXWindow", "  Sign in  ");
    std::shared_ptr<test::FakeElement> group, user, password, button, slider;
    LoginWindow() {
        group = window->add("AXGroup");
        group->add("AXStaticText")->set("AXValue", "Your");
        group->add("AXStaticText")->set("AXValue", "account");
        user = group->add("AXTextField", "User");
        user->set("AXValue", "  ada  ");
        password = group->add("AXTextField", "Password");
        password->set("AXSubrole", "AXSecureTextField").set("AXValue", "hunter2");
        button = window->add("AXButton", "");
        button->set("AXDescription", "Continue");
        window->set("AXDefaultButton", button);
        slider = window->add("AXSlider", "Volume");
        slider->set("AXValue", "7");
    }
};

TEST(ElementFacts, WhatTheHostIsToldOfAnElement) {
    LoginWindow login;
    const auto field = ElementFacts::read(FakeNode(login.user), "com.example.app");
    EXPECT_EQ(field, (ElementInfo{"AXTextField", std::nullopt, "User", "ada", "Sign in", "Continue",
                                  "com.example.app"}));

    // A password field still names itself, but its value is never read.
    const auto secret = ElementFacts::read(FakeNode(login.password), std::nullopt);
    EXPECT_EQ(secret.subrole, "AXSecureTextField");
    EXPECT_EQ(secret.title, "Password");
    EXPECT_EQ(secret.value, std::nullopt);

    // Only input fields report a value.
    EXPECT_EQ(ElementFacts::read(FakeNode(login.slider), std::nullopt).value, std::nullopt);
    // No title: the description; no words of its own: the children's words joined.
    EXPECT_EQ(ElementFacts::words(FakeNode(login.button), 2), "Continue");
    EXPECT_EQ(ElementFacts::words(FakeNode(login.group), 0), std::nullopt);
    EXPECT_EQ(ElementFacts::words(FakeNode(login.group), 1), "Your account User Password");

    // Outside any window: no window title and no default button.
    const auto loose = element("AXButton", " " + std::string(300, 'b') + " ");
    const auto info = ElementFacts::read(FakeNode(loose), std::nullopt);
    EXPECT_EQ(info.title, std::string(200, 'b'));
    EXPECT_EQ(info.windowTitle, std::nullopt);
    EXPECT_EQ(info.defaultButton, std::nullopt);
}

TEST(ElementFacts, TheAncestorWalkEndsAfterThirtyTwoElements) {
    auto window = element("AXWindow", "Deep");
    auto at = window;
    for (int i = 0; i < 30; ++i) at = at->add("AXGroup");
    // The window is the 32nd element looked at from here, and one more is too far.
    EXPECT_EQ(ElementFacts::read(FakeNode(at->add("AXButton", "ok")), std::nullopt).windowTitle, "Deep");
    EXPECT_EQ(
        ElementFacts::read(FakeNode(at->add("AXGroup")->add("AXButton", "ok")), std::nullopt).windowTitle,
        std::nullopt);
}

TEST(DialogFacts, DialogsSheetsAndTheirTexts) {
    auto document = element("AXWindow", "Report");
    document->set("AXSubrole", "AXStandardWindow");
    auto sheet = document->add("AXSheet", "Save changes?");
    sheet->add("AXStaticText")->set("AXValue", " Do you want to save? ");
    sheet->add("AXButton", "Save");
    sheet->add("AXButton", "")->set("AXDescription", "Don't Save");
    // An empty static text is looked into like any other element.
    auto empty = sheet->add("AXStaticText");
    empty->set("AXValue", "  ");
    empty->add("AXStaticText", "inside");

    auto alert = element("AXWindow", "Alert");
    alert->set("AXSubrole", "AXDialog");
    auto level = alert->add("AXGroup");
    for (int i = 0; i < 2; ++i) level = level->add("AXGroup");
    level->add("AXStaticText")->set("AXValue", "four levels down");
    level->add("AXGroup")->add("AXStaticText")->set("AXValue", "five levels down");

    auto modal = element("AXWindow", "Modal");
    modal->set("AXSubrole", "AXFloatingWindow").set("AXModal", true);
    auto plain = element("AXWindow", "Plain");

    std::vector<std::unique_ptr<MenuNode>> windows;
    for (const auto& w : {document, alert, modal, plain}) windows.push_back(std::make_unique<FakeNode>(w));
    const auto found = DialogFacts::dialogs(windows, "Editor");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(
        found[0],
        (DialogInfo{
            "Editor", "AXSheet", "Save changes?", "Do you want to save? inside", {"Save", "Don't Save"}}));
    EXPECT_EQ(found[1], (DialogInfo{"Editor", "AXDialog", "Alert", "four levels down", {}}));
    EXPECT_EQ(found[2].role, "AXFloatingWindow");

    // Every window of a panel service is a panel; without a subrole the role names it.
    const auto panels = DialogFacts::panels(windows, "Editor");
    ASSERT_EQ(panels.size(), 4u);
    EXPECT_EQ(panels[3].role, "AXWindow");
    EXPECT_EQ(panels[3].title, "Plain");
}

// A desktop under a window manager: its check window off screen, an application framed by it, a
// shell's panel, the window manager's open menu, a desktop-icons window behind everything.
struct Desktop {
    static ScreenWindow window(ScreenRect bounds) {
        ScreenWindow w;
        w.bounds = bounds;
        return w;
    }
    ScreenWindow check = [] {
        auto w = window({-100, -100, 1, 1});
        w.byWindowManager = w.windowManagerCheck = w.overrideRedirect = true;
        return w;
    }();
    ScreenWindow editor = [] {
        auto w = window({100, 100, 600, 400});
        w.byWindowManager = true;
        w.client = ScreenRect{105, 125, 590, 370};
        w.processId = 41;
        w.processName = "gedit";
        w.instance = "gedit";
        return w;
    }();
    ScreenWindow panel = [] {
        auto w = window({0, 0, 1920, 30});
        w.processId = 42;
        w.processName = "xfce4-panel";
        w.types = {"_NET_WM_WINDOW_TYPE_DOCK"};
        return w;
    }();
    ScreenWindow rootMenu = [] {
        auto w = window({800, 500, 150, 200});
        w.byWindowManager = true;
        w.types = {"_NET_WM_WINDOW_TYPE_POPUP_MENU"};
        return w;
    }();
    ScreenWindow icons = [] {
        auto w = window({0, 0, 1920, 1080});
        w.processId = 43;
        w.processName = "xfdesktop";
        w.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"};
        return w;
    }();
    static constexpr ScreenSize screen{1920, 1080};
};

TEST(SystemMenu, WhoseAPointIs) {
    using SystemMenu::Hit;
    using SystemMenu::Part;
    Desktop d;
    const std::vector<ScreenWindow> stack{d.check, d.rootMenu, d.panel, d.editor, d.icons};
    const std::vector<ScreenWindow> bare{d.editor};
    struct Row {
        const std::vector<ScreenWindow>* windows;
        Point point;
        Hit hit;
    } rows[] = {
        {&stack, {300, 300}, {Part::application, 41}},  // inside the application's own window
        {&stack, {300, 110}, {Part::decoration, 0}},     // its title bar
        {&stack, {850, 550}, {Part::system, 0}},         // the root menu over the application
        {&stack, {10, 10}, {Part::system, 0}},           // the panel
        {&stack, {1800, 900}, {Part::desktop, 0}},       // the desktop's icons
        {&bare, {1800, 900}, {Part::nothing, 0}},        // the bare root window
    };
    for (const auto& row : rows)
        EXPECT_EQ(SystemMenu::at(*row.windows, row.point), row.hit) << row.point.x << "," << row.point.y;

    // A compositing shell's stage over the whole screen takes the pointer only over its bar.
    auto stage = Desktop::window({0, 0, 1920, 1080});
    stage.byWindowManager = true;
    stage.overrideRedirect = true;
    stage.inputRegion = std::vector<ScreenRect>{{0, 0, 1920, 30}};
    const std::vector<ScreenWindow> shell{stage, d.editor};
    EXPECT_EQ(SystemMenu::at(shell, {10, 10}).part, Part::system);
    EXPECT_EQ(SystemMenu::at(shell, {300, 300}), (Hit{Part::application, 41}));
}

TEST(SystemMenu, ShellsAreKnownByProcessOrClassOnWhateverDesktop) {
    EXPECT_TRUE(SystemMenu::isShell("gnome-shell"));
    EXPECT_TRUE(SystemMenu::isShell("Plasmashell"));
    // The kernel keeps 15 bytes of a process's name.
    EXPECT_TRUE(SystemMenu::isShell("xfce4-session-l"));
    EXPECT_FALSE(SystemMenu::isShell("xfce4-session-"));
    EXPECT_FALSE(SystemMenu::isShell("gedit"));

    ScreenWindow dialog;
    dialog.windowClass = "Mate-session";
    EXPECT_EQ(SystemMenu::kindOf(dialog), SystemMenu::Part::system);
    ScreenWindow dock;
    dock.types = {"_NET_WM_WINDOW_TYPE_DOCK"};
    EXPECT_EQ(SystemMenu::kindOf(dock), SystemMenu::Part::system) << "a panel of a desktop not listed";
    ScreenWindow menu;
    menu.processName = "gedit";
    menu.types = {"_NET_WM_WINDOW_TYPE_POPUP_MENU"};
    EXPECT_EQ(SystemMenu::kindOf(menu), SystemMenu::Part::application) << "an application's own menu";
}

TEST(SystemMenu, OpenWhenTheManagerOrTheShellShowsAMenuOrHoldsTheKeyboard) {
    Desktop d;
    const auto screen = Desktop::screen;
    // A check window, a panel, a framed application and the desktop are there all the time.
    EXPECT_FALSE(SystemMenu::open({d.check, d.panel, d.editor, d.icons}, screen));
    EXPECT_TRUE(SystemMenu::open({d.rootMenu, d.editor}, screen));
    auto shellMenu = Desktop::window({0, 30, 300, 400});
    shellMenu.processName = "xfce4-panel";
    shellMenu.overrideRedirect = true;
    EXPECT_TRUE(SystemMenu::open({shellMenu, d.panel, d.editor}, screen));
    auto focusedPanel = d.panel;
    focusedPanel.focused = true;
    EXPECT_TRUE(SystemMenu::open({focusedPanel, d.editor}, screen)) << "typing into the panel's search";
    auto focusedEditor = d.editor;
    focusedEditor.focused = true;
    EXPECT_FALSE(SystemMenu::open({focusedEditor, d.panel}, screen));

    // A stage over the whole screen is modal only while it takes the pointer everywhere.
    auto stage = Desktop::window({0, 0, 1920, 1080});
    stage.byWindowManager = true;
    stage.inputRegion = std::vector<ScreenRect>{{0, 0, 1920, 30}};
    EXPECT_FALSE(SystemMenu::open({stage, d.editor}, screen));
    stage.inputRegion = std::vector<ScreenRect>{{0, 0, 1920, 1080}};
    EXPECT_TRUE(SystemMenu::open({stage, d.editor}, screen));
}

}  // namespace
}  // namespace corvane
