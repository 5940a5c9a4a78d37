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

TEST(SystemMenu, OnlyTheLeftmostMenuAndItsSubmenus) {
    auto bar = element("AXMenuBar");
    auto system = bar->add("AXMenuBarItem", "System");
    auto file = bar->add("AXMenuBarItem", "File");
    auto systemMenu = system->add("AXMenu");
    auto restart = systemMenu->add("AXMenuItem", "Restart");
    auto recent = systemMenu->add("AXMenuItem", "Recent Items");
    auto recentItem = recent->add("AXMenu")->add("AXMenuItem", "Notes");
    auto open = file->add("AXMenu")->add("AXMenuItem", "Open");
    auto loose = element("AXMenu")->add("AXMenuItem", "Loose");
    // A menu bar title without a menu bar above it.
    auto orphanTitle = element("AXMenuBarItem")->add("AXMenu")->add("AXMenuItem", "Orphan");

    EXPECT_TRUE(SystemMenu::holds(FakeNode(restart)));
    EXPECT_TRUE(SystemMenu::holds(FakeNode(recentItem)));
    EXPECT_FALSE(SystemMenu::holds(FakeNode(open)));
    EXPECT_FALSE(SystemMenu::holds(FakeNode(loose)));
    EXPECT_FALSE(SystemMenu::holds(FakeNode(orphanTitle)));
    EXPECT_FALSE(SystemMenu::holds(FakeNode(systemMenu)));
    EXPECT_TRUE(SystemMenu::isTitle(FakeNode(file)));
    EXPECT_FALSE(SystemMenu::isTitle(FakeNode(open)));
}

}  // namespace
}  // namespace corvane
