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

#include "CorvaneOsa/ProcessHelpers.h"
#include "Deskhand/Accessibility/AccessibilityReader.h"
#include "Platform/AccessibilityTree/Tree.h"
#include "Platform/Display/WindowList.h"

namespace corvane {
namespace {

constexpr const char* appId = "corvane-login-test";

// A line from the descriptor, waiting at most `seconds`.
std::string lineFrom(int fd, int seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    void end() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        pid = -1;
        in = out = err = -1;
    }
};

// One session bus and one application for every test of the program: the
// accessibility library connects once per process.
class AccessibilityReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (scripts/with-display)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        // A bus launcher of an earlier session may have left its address on the root window.
        XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "AT_SPI_BUS", False));
        XSync(display_, False);

        bus_.pid =
            test::spawnWithPipes({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                 bus_.in, bus_.out, bus_.err);
        ASSERT_GT(bus_.pid, 0);
        const std::string address = lineFrom(bus_.out, 10);
        ASSERT_FALSE(address.empty()) << "the session bus did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        app_.pid =
            test::spawnWithPipes({"/usr/bin/python3", CORVANE_LOGIN_WINDOW}, app_.in, app_.out, app_.err);
        ASSERT_GT(app_.pid, 0);
        places_ = nlohmann::json::parse(lineFrom(app_.out, 20), nullptr, false);
        ASSERT_TRUE(places_.is_object()) << "the application did not show its window";
        ASSERT_TRUE(AccessibilityTree::available());
        for (int i = 0; i < 100 && !AccessibilityTree::application(app_.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(AccessibilityTree::application(app_.pid)) << "the application is not on the bus";
    }

    static void TearDownTestSuite() {
        app_.end();
        bus_.end();
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(places_.is_object());
    }

    static Point at(const char* part) {
        return {places_[part][0].get<double>(), places_[part][1].get<double>()};
    }

    // Gives the keyboard focus to the application's window titled `title`, as a window manager would.
    static void focus(const std::string& title) {
        for (const auto& window : X11::topWindows(display_))
            if (window.processId == app_.pid && window.title == title)
                XSetInputFocus(display_, window.window, RevertToParent, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    static inline Display* display_ = nullptr;
    static inline Child bus_, app_;
    static inline nlohmann::json places_;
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

    EXPECT_TRUE(reader_.onMenuBarTitle(at("file")));
    EXPECT_FALSE(reader_.onMenuBarTitle(at("button")));
    EXPECT_FALSE(reader_.systemMenuAt(at("button")));
    // Nothing on the bare screen.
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

// The first menu of the front application's menu bar stands for the system menu.
TEST_F(AccessibilityReaderTest, TheFirstMenuIsTheSystemMenu) {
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
    EXPECT_TRUE(reader_.systemMenuOpen());
    const auto item = reader_.element(open);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->role, "AXMenuItem");
    EXPECT_EQ(item->title, "Open");
    EXPECT_TRUE(reader_.systemMenuAt(open));

    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    click(edit);
    EXPECT_FALSE(reader_.systemMenuOpen());
    EXPECT_EQ(reader_.element(copy).value_or(ElementInfo{}).title, "Copy");
    EXPECT_FALSE(reader_.systemMenuAt(copy));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(AccessibilityReaderTest, AnApplicationThatDoesNotAnswerCountsAsASystemMenu) {
    kill(app_.pid, SIGSTOP);
    EXPECT_TRUE(reader_.systemMenuAt(at("button")));
    EXPECT_TRUE(reader_.onMenuBarTitle(at("button")));
    kill(app_.pid, SIGCONT);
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
