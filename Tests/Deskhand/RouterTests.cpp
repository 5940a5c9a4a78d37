#include <gtest/gtest.h>

#include "Deskhand/FakeServices.h"
#include "Deskhand/HelperRequest.h"
#include "Deskhand/LineHandler.h"

namespace corvane {
namespace {

using testing::RouterFixture;
using Json = nlohmann::json;

HelperRequest request(std::string_view line) {
    auto decoded = HelperRequest::decode(line);
    EXPECT_TRUE(decoded) << line;
    return decoded.value_or(HelperRequest{});
}

class RouterTest : public ::testing::Test, public RouterFixture {
  protected:
    RouterTest() { screen.size = {2560, 1600}; }
    Json reply(std::string_view line) { return router.receive(request(line))(); }
};

Json okay() {
    return Json{{"ok", true}};
}

Json failed(const char* code) {
    return Json{{"ok", false}, {"code", code}};
}

TEST_F(RouterTest, UnknownTypesAndMissingFieldsAreBadRequests) {
    for (const char* line : {
             R"({"id": 1, "type": "unknown"})",
             R"({"id": 1, "type": "State"})",
             R"({"id": 1, "type": "element", "x": 3})",
             R"({"id": 1, "type": "dialogs"})",
             R"({"id": 1, "type": "dialogs", "bundle_id": ""})",
         })
        EXPECT_EQ(reply(line), failed("bad_request")) << line;
}

TEST_F(RouterTest, StateReportsPermissionsAndRealInputTimes) {
    permissions.granted = {false, true, true, false};
    EXPECT_EQ(reply(R"({"id": 1, "type": "state"})"), (Json{{"ok", true},
                                                            {"screen_permission", false},
                                                            {"accessibility_permission", true},
                                                            {"locked", true},
                                                            {"display_asleep", false},
                                                            {"last_real_input_ms", 0},
                                                            {"last_real_key_ms", nullptr}}));
    EXPECT_EQ(watcher.ensured, 1);  // a tap missing for want of permission is retried

    tracker.installed(1000);
    tracker.observe(0, 1500, false);
    const auto later = reply(R"({"id": 2, "type": "state"})");
    EXPECT_EQ(later["last_real_input_ms"], 1500);
    EXPECT_EQ(later["last_real_key_ms"], 1000);
}

TEST_F(RouterTest, AskPermissionsPromptsAndSaysHowWhereThereIsNoPrompt) {
    EXPECT_EQ(reply(R"({"id": 1, "type": "ask_permissions"})"), okay());
    EXPECT_EQ(permissions.prompts, 1);
    permissions.how = "turn the bus on";
    EXPECT_EQ(reply(R"({"id": 2, "type": "ask_permissions"})"),
              (Json{{"ok", true}, {"how", "turn the bus on"}}));
}

TEST_F(RouterTest, ElementMapsScreenshotPointsToTheScreen) {
    // maxWidth 1280 on a 2560 × 1600 screen: points double, then clamp into the screen.
    const struct {
        const char* line;
        Point asked;
    } cases[] = {
        {R"({"id": 1, "type": "element", "x": 640, "y": 400})", {1280, 800}},
        {R"({"id": 1, "type": "element", "x": -5, "y": 99999})", {0, 1599}},
        {R"({"id": 1, "type": "element", "x": 0.5, "y": 0.25})", {1, 0.5}},
    };
    for (const auto& c : cases) {
        reader.elementsAsked.clear();
        reply(c.line);
        ASSERT_EQ(reader.elementsAsked.size(), 1u) << c.line;
        EXPECT_EQ(reader.elementsAsked[0], c.asked) << c.line;
    }
}

TEST_F(RouterTest, ElementFactsWithWindowOwner) {
    reader.elementAtPoint =
        ElementInfo{"AXButton", std::nullopt, "OK", std::nullopt, "Save", "OK", "com.example.app"};
    // The transparent window in front does not count; the one behind it owns the point.
    reader.windows = {{"com.example.overlay", {0, 0, 3000, 3000}, 0.0},
                      {"com.example.app", {1000, 700, 500, 500}, 1.0}};
    EXPECT_EQ(reply(R"({"id": 1, "type": "element", "x": 640, "y": 400})"),
              (Json{{"ok", true},
                    {"role", "AXButton"},
                    {"subrole", nullptr},
                    {"title", "OK"},
                    {"value", nullptr},
                    {"window_title", "Save"},
                    {"default_button", "OK"},
                    {"bundle_id", "com.example.app"},
                    {"window_bundle_id", "com.example.app"},
                    {"hidden", false}}));

    // A point on the desktop: no element, no window.
    reader.elementAtPoint.reset();
    EXPECT_EQ(reply(R"({"id": 1, "type": "element", "x": 10, "y": 10})"), (Json{{"ok", true},
                                                                                {"role", nullptr},
                                                                                {"subrole", nullptr},
                                                                                {"title", nullptr},
                                                                                {"value", nullptr},
                                                                                {"window_title", nullptr},
                                                                                {"default_button", nullptr},
                                                                                {"bundle_id", nullptr},
                                                                                {"window_bundle_id", nullptr},
                                                                                {"hidden", false}}));
}

TEST_F(RouterTest, HiddenOwnersBlankTheirTexts) {
    // An element of an ordinary application over a window of a password manager.
    reader.elementAtPoint = ElementInfo{"AXTextField", "AXSecureTextField", "Password", "x", "Vault",
                                        "Unlock",      "com.example.app"};
    reader.windows = {{"COM.1PASSWORD.1PASSWORD", {0, 0, 2560, 1600}, 1.0}};
    const auto element = reply(R"({"id": 1, "type": "element", "x": 1, "y": 1})");
    EXPECT_EQ(element["hidden"], true);
    for (const char* key : {"title", "value", "window_title", "default_button"})
        EXPECT_EQ(element[key], nullptr) << key;
    EXPECT_EQ(element["role"], "AXTextField");
    EXPECT_EQ(element["bundle_id"], "com.example.app");

    reader.focusedElement = ElementInfo{"AXWindow",
                                        std::nullopt,
                                        "Keychain",
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt,
                                        "com.apple.keychainaccess"};
    const auto focused = reply(R"({"id": 2, "type": "focused"})");
    EXPECT_EQ(focused["hidden"], true);
    EXPECT_EQ(focused["title"], nullptr);
    EXPECT_EQ(focused["role"], "AXWindow");

    reader.frontApp = {"org.keepassxc.keepassxc", "Database"};
    reader.apps = {"com.example.app", "org.keepassxc.keepassxc"};
    EXPECT_EQ(reply(R"({"id": 3, "type": "front"})"), (Json{{"ok", true},
                                                            {"bundle_id", "org.keepassxc.keepassxc"},
                                                            {"window_title", nullptr},
                                                            {"on_screen", reader.apps},
                                                            {"hidden", true}}));
}

TEST_F(RouterTest, FocusedAndFrontWithNothingFound) {
    EXPECT_EQ(reply(R"({"id": 1, "type": "focused"})"), (Json{{"ok", true},
                                                              {"role", nullptr},
                                                              {"subrole", nullptr},
                                                              {"title", nullptr},
                                                              {"value", nullptr},
                                                              {"window_title", nullptr},
                                                              {"default_button", nullptr},
                                                              {"bundle_id", nullptr},
                                                              {"hidden", false}}));
    EXPECT_EQ(reply(R"({"id": 2, "type": "front"})"), (Json{{"ok", true},
                                                            {"bundle_id", nullptr},
                                                            {"window_title", nullptr},
                                                            {"on_screen", Json::array()},
                                                            {"hidden", false}}));
}

TEST_F(RouterTest, Dialogs) {
    reader.shownDialogs = {{"TextEdit", "AXSheet", "Save", "Do you want to save?", {"Save", "Cancel"}}};
    EXPECT_EQ(reply(R"({"id": 1, "type": "dialogs", "bundle_id": "com.apple.TextEdit"})"),
              (Json{{"ok", true},
                    {"dialogs",
                     {{{"app_name", "TextEdit"},
                       {"role", "AXSheet"},
                       {"title", "Save"},
                       {"text", "Do you want to save?"},
                       {"buttons", {"Save", "Cancel"}}}}}}));

    permissions.granted.accessibility = false;
    EXPECT_EQ(reply(R"({"id": 2, "type": "dialogs", "bundle_id": "com.apple.TextEdit"})"),
              failed("screen_permission_missing"));
    // A password manager's dialogs are never read, even without the permission.
    reader.dialogsAsked.clear();
    EXPECT_EQ(reply(R"({"id": 3, "type": "dialogs", "bundle_id": "COM.BITWARDEN.DESKTOP"})"),
              (Json{{"ok", true}, {"dialogs", Json::array()}}));
    EXPECT_TRUE(reader.dialogsAsked.empty());
}

TEST_F(RouterTest, CaptureReplyAndDefaults) {
    screen.size = {1000, 600};
    EXPECT_EQ(reply(R"({"id": 1, "type": "capture"})"),
              (Json{{"ok", true},
                    {"jpeg", "/9j/2Q=="},
                    {"scale", 1.0},
                    {"size", {{"width", 1000}, {"height", 600}}},
                    {"screen", {{"width", 1000}, {"height", 600}}}}));
    ASSERT_EQ(screen.calls.size(), 1u);
    EXPECT_EQ(screen.calls[0].maxWidth, 1280);
    EXPECT_EQ(screen.calls[0].quality, 0.7);
    EXPECT_FALSE(screen.calls[0].region);

    screen.size = {2560, 1600};
    screen.result = Still{{'M', 'a', 'n', 'M', 'a'}, Scaling{2560, 1600, 640}};
    const auto scaled = reply(R"({"id": 2, "type": "capture", "max_width": 640, "quality": 0.3})");
    EXPECT_EQ(scaled["jpeg"], "TWFuTWE=");
    EXPECT_EQ(scaled["scale"], 0.25);
    EXPECT_EQ(scaled["size"], (Json{{"width", 640}, {"height", 400}}));
    EXPECT_EQ(screen.calls[1].quality, 0.3);
}

TEST_F(RouterTest, OnlyFullScreenCapturesMoveTheReferenceWidth) {
    // A region is mapped like any point (here: doubled), and leaves the reference width alone.
    reply(
        R"({"id": 1, "type": "capture", "max_width": 500, "region": {"x": 10, "y": 20, "width": 100, "height": 50}})");
    ASSERT_EQ(screen.calls.size(), 1u);
    EXPECT_EQ(screen.calls[0].region, (ScreenRect{20, 40, 200, 100}));
    reply(R"({"id": 2, "type": "element", "x": 640, "y": 400})");
    EXPECT_EQ(reader.elementsAsked.back(), (Point{1280, 800}));

    // A failed capture leaves it too.
    screen.result = CaptureFailure{CaptureFault::noDisplay};
    EXPECT_EQ(reply(R"({"id": 3, "type": "capture", "max_width": 1000})"), failed("capture_failed"));
    reply(R"({"id": 4, "type": "element", "x": 640, "y": 400})");
    EXPECT_EQ(reader.elementsAsked.back(), (Point{1280, 800}));

    screen.result.reset();
    reply(R"({"id": 5, "type": "capture", "max_width": 1000})");
    reply(R"({"id": 6, "type": "element", "x": 500, "y": 100})");
    EXPECT_EQ(reader.elementsAsked.back(), (Point{1280, 256}));

    permissions.granted.screenRecording = false;
    EXPECT_EQ(reply(R"({"id": 7, "type": "capture"})"), failed("screen_permission_missing"));
    EXPECT_EQ(screen.calls.size(), 3u);
}

TEST_F(RouterTest, InputGatesInOrder) {
    const char* click = R"({"id": 1, "type": "input", "action": "click", "x": 640, "y": 400})";
    permissions.granted = {true, false, true, false};
    EXPECT_EQ(reply(click), failed("screen_permission_missing"));
    permissions.granted = {false, true, true, false};  // screen recording is not needed for input
    EXPECT_EQ(reply(click), failed("screen_locked"));
    permissions.granted = {false, true, false, false};
    reader.menuPoints = {{1280, 800}};
    EXPECT_EQ(reply(click), failed("system_menu"));
    EXPECT_TRUE(posting.posted.empty());

    reader.menuPoints.clear();
    EXPECT_EQ(reply(click), okay());
    ASSERT_EQ(posting.posted.size(), 3u);  // move, down, up
    EXPECT_EQ(posting.posted[0].draft.point, (Point{1280, 800}));
}

TEST_F(RouterTest, SystemMenuChecksOfPointActions) {
    reader.menuTitles = {{20, 0}};
    // A drag that starts on a menu title is refused; one that ends there is checked point by point.
    EXPECT_EQ(
        reply(R"({"id": 1, "type": "input", "action": "drag", "x": 10, "y": 0, "to_x": 300, "to_y": 300})"),
        failed("system_menu"));
    reader.menuPoints = {{600, 600}};
    EXPECT_EQ(
        reply(
            R"({"id": 2, "type": "input", "action": "drag", "x": 100, "y": 100, "to_x": 300, "to_y": 300})"),
        failed("system_menu"));
    // Scrolling is not a point action: its point is not checked.
    EXPECT_EQ(
        reply(R"({"id": 3, "type": "input", "action": "scroll", "x": 300, "y": 300, "direction": "down"})"),
        okay());
    EXPECT_TRUE(posting.posted.size() > 0);
    EXPECT_TRUE(
        router.reachesSystemMenu(request(R"({"id": 4, "type": "input", "action": "right_click", "x": 300,
                                                   "y": 300})")));
    EXPECT_FALSE(
        router.reachesSystemMenu(request(R"({"id": 5, "type": "input", "action": "click", "x": 300})")));
}

TEST_F(RouterTest, PlanFaults) {
    EXPECT_EQ(reply(R"({"id": 1, "type": "input", "action": "click"})"), failed("bad_request"));
    EXPECT_EQ(reply(R"({"id": 2, "type": "input"})"), failed("bad_request"));
    EXPECT_EQ(reply(R"({"id": 3, "type": "input", "action": "key", "keys": "cmd+shift+q"})"),
              failed("refused"));
    EXPECT_TRUE(posting.posted.empty());
}

TEST_F(RouterTest, KeyActionsStopAtAnOpenSystemMenu) {
    reader.menuOpen = true;
    EXPECT_EQ(reply(R"({"id": 1, "type": "input", "action": "key", "keys": "cmd+space"})"),
              failed("system_menu"));
    EXPECT_EQ(reply(R"({"id": 2, "type": "input", "action": "type", "text": "hi"})"), failed("system_menu"));
    EXPECT_TRUE(posting.posted.empty());
    // Pointer actions do not ask.
    const int asked = reader.menuOpenAsked;
    EXPECT_EQ(reply(R"({"id": 3, "type": "input", "action": "click", "x": 1, "y": 1})"), okay());
    EXPECT_EQ(reader.menuOpenAsked, asked);
}

TEST_F(RouterTest, StopAppliesToInputsReceivedBeforeIt) {
    // Received in line order on the reader thread; the jobs run afterwards.
    const auto first =
        router.receive(request(R"({"id": 1, "type": "input", "action": "type", "text": "abc"})"));
    const auto stop = router.receive(request(R"({"id": 2, "type": "stop_input"})"));
    const auto second =
        router.receive(request(R"({"id": 3, "type": "input", "action": "click", "x": 1, "y": 1})"));
    EXPECT_EQ(stop(), okay());
    EXPECT_EQ(first(), failed("stopped"));
    EXPECT_TRUE(posting.posted.empty());
    EXPECT_EQ(second(), okay());
    EXPECT_EQ(posting.posted.size(), 3u);
}

TEST_F(RouterTest, StopWhileTypingEndsWithinOneCharacter) {
    const auto typing = router.receive(request(R"({"id": 1, "type": "input", "action": "type",
                                                  "text": ")" +
                                               std::string(500, 'x') + R"("})"));
    // The host's stop arrives on the reader thread while the third character goes out.
    std::function<Json()> stop;
    posting.afterPost = [&] {
        if (posting.posted.size() == 6 && !stop)
            stop = router.receive(request(R"({"id": 2, "type": "stop_input"})"));
    };
    EXPECT_EQ(typing(), failed("stopped"));
    EXPECT_EQ(stop(), okay());
    // Three characters, each a key-down and a key-up, and nothing left held.
    EXPECT_EQ(posting.posted.size(), 6u);
}

TEST(LineHandler, RepliesCarryTheRequestIdAndUndecodableLinesNone) {
    RouterFixture fixture;
    std::vector<Json> sent;
    const auto now = [](std::function<void()> job) { job(); };
    const auto send = [&](const Json& message) {
        sent.push_back(message);
        return true;
    };
    for (const char* line :
         {"", "   ", "not json", R"({"type": "state"})", R"({"id": 7, "type": "unknown", "x": "1"})",
          R"({"id": 7, "type": "unknown"})", R"({"id": -3, "type": "ask_permissions"})"})
        handleLine(line, fixture.router, now, send);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"ok", false}, {"code", "bad_request"}, {"id", 7}}));
    EXPECT_EQ(sent[1], (Json{{"ok", true}, {"id", -3}}));
}

TEST(LineHandler, EveryRequestWithAnIdIsAnswered) {
    RouterFixture fixture;
    const auto now = [](std::function<void()> job) { job(); };
    std::vector<std::string> written;
    // The channel's own writing, with a writer that cannot write the front reply at all.
    const auto send = [&](const Json& message) {
        if (message.value("bundle_id", "") == "unwritable") return false;
        auto line = Channel::serialized(message);
        if (line) written.push_back(*line);
        return line.has_value();
    };

    // A title that is not UTF-8 comes back repaired under its id, and a reply that cannot be written
    // at all is answered with an error under its id.
    fixture.reader.frontApp = {"org.example.app", "caf\xe9 \xff"};
    handleLine(R"({"id": 1, "type": "front"})", fixture.router, now, send);
    fixture.reader.frontApp = {"unwritable", std::nullopt};
    handleLine(R"({"id": 2, "type": "front"})", fixture.router, now, send);
    ASSERT_EQ(written.size(), 2u);
    const Json repaired = Json::parse(written[0]);
    EXPECT_EQ(repaired["id"], 1);
    EXPECT_EQ(repaired["window_title"], "caf\uFFFD \uFFFD");
    EXPECT_EQ(Json::parse(written[1]), (Json{{"ok", false}, {"code", "bad_reply"}, {"id", 2}}));

    // A line cut at the reader's bound: answered under its id when the id was kept, else the
    // session must end.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cuts = {
        {R"({"id": 12, "type": "input", "text": "aaaa)", 12},
        {R"({"type": "input", "id": 7.0, "text": "aaaa)", 7},
        {R"({"type": "input", "text": "aaaa)", std::nullopt},
        {R"({"type": "input", "id": 12)", std::nullopt},  // the number may go on
        {R"({"nested": {"id": 3}, "text": "aa)", std::nullopt},
        {R"({"id": "3", "text": "aa)", std::nullopt},
        {R"({"id": 1.5, "text": "aa)", std::nullopt},
        {R"([{"id": 3}, 1)", std::nullopt},
    };
    for (const auto& [kept, id] : cuts) {
        written.clear();
        EXPECT_EQ(handleReceived({kept, true}, fixture.router, now, send), id.has_value()) << kept;
        if (id)
            EXPECT_EQ(written, std::vector<std::string>{R"({"code":"bad_request","id":)" +
                                                        std::to_string(*id) + R"(,"ok":false})"})
                << kept;
        else
            EXPECT_TRUE(written.empty()) << kept;
    }
}

}  // namespace
}  // namespace corvane
