// The screen reader against a real application: a GTK window on the test's
// X display, read over a private session bus and accessibility bus.
#include <gtest/gtest.h>

// Xlib after the test framework: its None macro breaks the framework's own None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "Platform/ScreenReading/AccessibilityReader.h"
#include "Deskhand/LoginWindow.h"
#include "Platform/AccessibilityTree/Tree.h"
#include "Platform/Display/WindowList.h"

namespace corvane {
namespace {

constexpr const char* appId = test::LoginWindow::appId;

// One session bus and one application for every test of the program: the
// accessibility library connects once per process.
class AccessibilityReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string failure = window_.start();
        ASSERT_EQ(failure, "");
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }

    static void TearDownTestSuite() {
        window_.end();
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(window_.places.is_object());
    }

    static Point at(const char* part) { return window_.at(part); }

    // Gives the keyboard focus to the application's window titled `title`, as a window manager would.
    // The window may still be on its way to the screen when a test begins: it is looked for again
    // until it takes the focus, for a while.
    static void focus(const std::string& title) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            bool found = false;
            for (const auto& window : X11::topWindows(display_))
                if (window.processId == window_.app.pid && window.title == title) {
                    XSetInputFocus(display_, window.window, RevertToParent, CurrentTime);
                    found = true;
                }
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(found ? 300 : 100));
            if (found) return;
        }
    }

    static inline Display* display_ = nullptr;
    static inline test::LoginWindow window_;
    AccessibilityReader reader_;
};

TEST_F(AccessibilityReaderTest, TheFrontApplicationAndItsFocusedField) {
    focus("Sign in");
    EXPECT_EQ(reader_.front(), (FrontInfo{appId, "Sign in"}));
    const auto focused = reader_.focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->role, "AXTextField");
    EXPECT_EQ(focused->value, "ada");
    EXPECT_EQ(focused->windowTitle, "Sign in");
    EXPECT_EQ(focused->defaultButton, "Continue");
    EXPECT_EQ(focused->bundleId, appId);

    const auto apps = reader_.onScreenApps();
    EXPECT_EQ(std::count(apps.begin(), apps.end(), appId), 1) << "two windows, listed once";
}

TEST_F(AccessibilityReaderTest, ElementsUnderAPoint) {
    const auto button = reader_.element(at("button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->role, "AXButton");
    EXPECT_EQ(button->title, "Continue");
    EXPECT_EQ(button->bundleId, appId);

    // A password field names itself but never gives its value.
    const auto password = reader_.element(at("password"));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->subrole, "AXSecureTextField");
    EXPECT_EQ(password->value, std::nullopt);

    // A role the readers have no name for is no role, not a made-up one.
    const auto drawing = reader_.element(at("drawing"));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->role, std::nullopt);
    EXPECT_EQ(drawing->bundleId, appId);

    // An application's own menu bar is no system menu's.
    EXPECT_FALSE(reader_.onMenuBarTitle(at("file")));
    EXPECT_FALSE(reader_.onMenuBarTitle(at("button")));
    EXPECT_FALSE(reader_.systemMenuAt(at("button")));
    // Nothing on the bare screen, and nobody needs to answer for it.
    EXPECT_EQ(reader_.element({1900, 1000}), std::nullopt);
    EXPECT_FALSE(reader_.systemMenuAt({1900, 1000}));
}

TEST_F(AccessibilityReaderTest, TheQuestionWindowIsADialog) {
    // Asked in other letter case than the windows give.
    const auto dialogs = reader_.dialogs("Corvane-Login-TEST");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].role, "AXDialog");
    EXPECT_EQ(dialogs[0].text, "Save changes? Your edits will be lost.");
    EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
    EXPECT_TRUE(reader_.dialogs("com.example.other").empty());
}

// The first menu of an application's menu bar is the application's, as every other one is.
TEST_F(AccessibilityReaderTest, AnApplicationsFirstMenuIsItsOwn) {
    focus("Sign in");
    auto click = [](Point p) {
        const std::string command =
            "xdotool mousemove " + std::to_string(int(p.x)) + " " + std::to_string(int(p.y)) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    // An open menu shows its first item right under its title, above the window's own fields.
    const Point file = at("file"), edit = at("edit");
    const Point open{file.x, file.y + 25}, copy{edit.x, edit.y + 25};
    EXPECT_FALSE(reader_.systemMenuOpen());
    click(file);
    EXPECT_FALSE(reader_.systemMenuOpen());
    const auto item = reader_.element(open);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->role, "AXMenuItem");
    EXPECT_EQ(item->title, "Open");
    EXPECT_FALSE(reader_.systemMenuAt(open));

    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    click(edit);
    EXPECT_FALSE(reader_.systemMenuOpen());
    EXPECT_EQ(reader_.element(copy).value_or(ElementInfo{}).title, "Copy");
    EXPECT_FALSE(reader_.systemMenuAt(copy));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(AccessibilityReaderTest, AnApplicationThatDoesNotAnswerCountsAsASystemMenu) {
    focus("Sign in");
    kill(window_.app.pid, SIGSTOP);
    EXPECT_TRUE(reader_.systemMenuAt(at("button")));
    EXPECT_TRUE(reader_.onMenuBarTitle(at("button")));
    EXPECT_TRUE(reader_.systemMenuOpen()) << "typing into an application that does not answer";
    kill(window_.app.pid, SIGCONT);
}

// deskhand as the host runs it, reading the same window through the socket.
TEST_F(AccessibilityReaderTest, DeskhandServesWhatItReads) {
    const std::string token = "00112233445566778899aabbccddeeff";
    char pattern[] = "/tmp/deskhand-a11y-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, socket = folder + "/socket", input = folder + "/input";
    std::ofstream(input) << token << "\n";
    // The host's points refer to a 1280-wide screenshot until it takes one.
    const double scale = DisplayWidth(display_, DefaultScreen(display_)) / 1280.0;
    const Point button = at("button");
    const std::string element = R"(send={"id": 1, "type": "element", "x": )" +
                                std::to_string(button.x / scale) + R"(, "y": )" +
                                std::to_string(button.y / scale) + R"(}\n)";
    const std::string dialogs = R"(send={"id": 2, "type": "dialogs", "bundle_id": "corvane-login-test"}\n)";
    const std::string command = std::string("'") + CORVANE_BINARY_DIR +
                                "/Tools/TestPrograms/deskhand-test-host' '" + socket + "' '" + input + "' '" +
                                element + "' '" + dialogs + "' 'expect=3' -- '" + CORVANE_BINARY_DIR +
                                "/Sources/Deskhand/deskhand' --socket '" + socket + "'";
    std::map<int, nlohmann::json> replies;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[65536];
        while (fgets(line, sizeof line, out))
            if (std::string_view(line).starts_with("line ")) {
                auto reply = nlohmann::json::parse(line + 5, nullptr, false);
                if (reply.is_object() && reply.contains("id")) replies[reply["id"].get<int>()] = reply;
            }
        pclose(out);
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(replies[1]["role"], "AXButton") << replies[1].dump();
    EXPECT_EQ(replies[1]["title"], "Continue");
    EXPECT_EQ(replies[1]["window_bundle_id"], appId);
    EXPECT_EQ(replies[1]["hidden"], false);
    ASSERT_EQ(replies[2]["dialogs"].size(), 1u) << replies[2].dump();
    EXPECT_EQ(replies[2]["dialogs"][0]["buttons"], nlohmann::json::parse(R"(["Cancel", "OK"])"));
}

}  // namespace
}  // namespace corvane
