// deskhand as a whole program on X11, driven by the stamped test host, with the test as the user's
// X client: windows to capture, windows that hear the input, xdotool as the user's hands.

#include "Platform/Display/DeskhandRun.h"
// After the test framework: Xlib's None macro breaks the framework's own None.
#include "Platform/Display/AccessibleDesk.h"

#include <atomic>
#include <thread>

namespace corvane {
namespace {

using namespace testing;

TEST_F(DeskhandOnX11, CaptureOfTheScreenAndOfARegionWithAPasswordManagerLeftOut) {
    client_.window(300, 150, 300, 150, 0xFF0000, "plain", "Plain");
    client_.window(800, 100, 500, 100, 0xFFFF00, "under", "Under");
    client_.window(900, 150, 300, 150, 0x00FF00, "keepassxc", "org.keepassxc.KeePassXC");
    HostRun run(folder_,
            {send({{"id", 1}, {"type", "capture"}}), "expect=2",
             send({{"id", 2}, {"type", "capture"}, {"max_width", 1000}, {"quality", 0.9}}), "expect=3",
             send({{"id", 3},
                   {"type", "capture"},
                   {"max_width", 100},
                   {"region", {{"x", 200}, {"y", 100}, {"width", 200}, {"height", 100}}}}),
             "expect=4"});
    run.finish();

    const Json full = run.reply(1);
    ASSERT_EQ(full["ok"], true) << full;
    EXPECT_EQ(full["scale"], 1280.0 / 1920.0);
    EXPECT_EQ(full["size"], (Json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(full["screen"], (Json{{"width", 1920}, {"height", 1080}}));
    Decoded picture = decode(base64(full["jpeg"]));
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 720);
    EXPECT_TRUE(near(picture.at(host(450), host(225)), {255, 0, 0}));
    // Where it lies over another window, that window shows; where over nothing, grey.
    EXPECT_TRUE(near(picture.at(host(1050), host(175)), {255, 255, 0})) << "the password manager shows";
    EXPECT_TRUE(near(picture.at(host(1050), host(260)), {128, 128, 128})) << "the password manager shows";

    const Json smaller = run.reply(2);
    ASSERT_EQ(smaller["ok"], true);
    EXPECT_EQ(smaller["size"], (Json{{"width", 1000}, {"height", 563}}));
    EXPECT_EQ(decode(base64(smaller["jpeg"])).width, 1000);

    // The region is given in the coordinates of the last full picture (1000 wide): 200 × 100 of them
    // are 384 × 192 screen points from (384, 192), shown 100 pixels wide.
    const Json region = run.reply(3);
    ASSERT_EQ(region["ok"], true) << region;
    EXPECT_EQ(region["screen"], (Json{{"width", 384}, {"height", 192}}));
    EXPECT_EQ(region["size"], (Json{{"width", 100}, {"height", 50}}));
    Decoded part = decode(base64(region["jpeg"]));
    EXPECT_EQ(part.width, 100);
    EXPECT_EQ(part.height, 50);
    EXPECT_TRUE(near(part.at(50, 25), {255, 0, 0}));
    EXPECT_TRUE(run.exitedCleanly());
}

TEST_F(DeskhandOnX11, ClicksDragsAndTextReachARealClient) {
    AnsweredWindows answered(client_);
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    client_.focus(target);
    auto input = [](int id, Json fields) {
        fields["id"] = id;
        fields["type"] = "input";
        return send(fields);
    };
    HostRun run(folder_, {input(1, {{"action", "click"}, {"x", host(450)}, {"y", host(390)}}), "expect=2",
                      input(2, {{"action", "double_click"}, {"x", host(600)}, {"y", host(450)}}), "expect=3",
                      input(3, {{"action", "drag"},
                                {"x", host(330)},
                                {"y", host(330)},
                                {"to_x", host(810)},
                                {"to_y", host(510)}}),
                      "expect=4", input(4, {{"action", "type"}, {"text", "Grüße\n€ x"}}), "expect=5"});
    // Read as the events come, as a live application does: the keys bound for ü, ß and € are put
    // back once deskhand is done.
    std::atomic<bool> done{false};
    std::thread host([&] {
        run.finish();
        done = true;
    });
    std::vector<Heard> heard;
    while (!done) {
        auto more = client_.collect(30ms);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    host.join();
    auto rest = client_.collect(500ms);
    heard.insert(heard.end(), rest.begin(), rest.end());
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(run.reply(id)["ok"], true) << run.reply(id);

    const auto presses = testing::only(heard, ButtonPress);
    const auto releases = testing::only(heard, ButtonRelease);
    ASSERT_EQ(presses.size(), 4u);
    ASSERT_EQ(releases.size(), 4u);
    // The click, in window coordinates.
    EXPECT_EQ(std::pair(presses[0].x, presses[0].y), std::pair(150, 90));
    // The double click: two presses at one point, well within a double-click time.
    EXPECT_EQ(std::pair(presses[1].x, presses[1].y), std::pair(300, 150));
    EXPECT_EQ(std::pair(presses[2].x, presses[2].y), std::pair(300, 150));
    EXPECT_LT(presses[2].time - presses[1].time, 250u);
    // The drag: down at the start, moves with the button held, up at the end.
    EXPECT_EQ(std::pair(presses[3].x, presses[3].y), std::pair(30, 30));
    EXPECT_EQ(std::pair(releases[3].x, releases[3].y), std::pair(510, 210));
    int held = 0;
    for (const Heard& h : heard)
        if (h.type == MotionNotify && (h.state & Button1Mask) && h.time >= presses[3].time) ++held;
    EXPECT_GE(held, 7);

    std::vector<KeySym> typed;
    for (const Heard& h : testing::only(heard, KeyPress))
        if (!IsModifierKey(h.keysym)) typed.push_back(h.keysym);  // the Shift that types G
    EXPECT_EQ(typed, (std::vector<KeySym>{'G', 'r', 0xFC, 0xDF, 'e', 0xFF0D, 0x10020AC, ' ', 'x'}));
    EXPECT_EQ(testing::only(heard, KeyPress).size(), testing::only(heard, KeyRelease).size());
}

TEST_F(DeskhandOnX11, ShortcutsFollowTheLayout) {
    AnsweredWindows answered(client_);
    const Window target = client_.window(300, 300, 300, 200, 0x808080, "target", "Target");
    client_.focus(target);
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    // On a German keyboard z sits where a US keyboard has y: cmd+z goes to that key, with Control held,
    // which is where Linux applications keep their shortcuts.
    HostRun run(folder_,
            {send({{"id", 1}, {"type", "input"}, {"action", "key"}, {"keys", "cmd+z cmd+c"}}), "expect=2",
             send({{"id", 2}, {"type", "input"}, {"action", "key"}, {"keys", "cmd+shift+q"}}), "expect=3"});
    run.finish();
    const std::vector<Heard> heard = client_.collect(1000ms);
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    EXPECT_EQ(run.reply(1)["ok"], true) << run.reply(1);
    EXPECT_EQ(run.reply(2), (Json{{"ok", false}, {"code", "refused"}, {"id", 2}}));
    std::vector<std::pair<KeySym, bool>> letters;
    for (const Heard& h : testing::only(heard, KeyPress))
        if (h.keysym == 'z' || h.keysym == 'c')
            letters.emplace_back(h.keysym, (h.state & (ControlMask | Mod4Mask)) == ControlMask);
    EXPECT_EQ(letters, (std::vector<std::pair<KeySym, bool>>{{'z', true}, {'c', true}}));
    EXPECT_EQ(testing::only(heard, KeyPress).size(), testing::only(heard, KeyRelease).size());
}

TEST_F(DeskhandOnX11, StopEndsALongTextAndADragWithNothingLeftHeld) {
    AnsweredWindows answered(client_);
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    client_.focus(target);
    const std::string text(500, 'k');
    const std::string pressed = (folder_ / "pressed").string();
    HostRun run(folder_, {send({{"id", 1}, {"type", "input"}, {"action", "type"}, {"text", text}}),
                          send({{"id", 2}, {"type", "stop_input"}}), "expect=3",
                          send({{"id", 3},
                                {"type", "input"},
                                {"action", "drag"},
                                {"x", host(330)},
                                {"y", host(330)},
                                {"to_x", host(870)},
                                {"to_y", host(570)}}),
                          "await=" + pressed, send({{"id", 4}, {"type", "stop_input"}}), "expect=5"});
    // The stop must land while the button is down. Once the window has the press, the X server serves
    // only the test until the stop has been answered, so the drag cannot end in between however busy
    // the machine is.
    std::vector<Heard> heard = client_.collect(5000ms, [](const XEvent& e) { return e.type == ButtonPress; });
    XGrabServer(client_.display());
    XSync(client_.display(), False);
    std::ofstream(pressed) << "";
    const bool stopAnswered = run.lines(4).size() >= 4;
    XUngrabServer(client_.display());
    XSync(client_.display(), False);
    EXPECT_TRUE(stopAnswered);
    run.finish();
    EXPECT_EQ(run.reply(1), (Json{{"ok", false}, {"code", "stopped"}, {"id", 1}}));
    EXPECT_EQ(run.reply(2), (Json{{"ok", true}, {"id", 2}}));
    EXPECT_EQ(run.reply(3), (Json{{"ok", false}, {"code", "stopped"}, {"id", 3}}));
    EXPECT_EQ(run.reply(4), (Json{{"ok", true}, {"id", 4}}));

    for (const Heard& h : client_.collect(1000ms)) heard.push_back(h);
    const auto keys = testing::only(heard, KeyPress);
    EXPECT_LT(keys.size(), 500u);
    EXPECT_EQ(keys.size(), testing::only(heard, KeyRelease).size()) << "a key stayed down";
    const auto presses = testing::only(heard, ButtonPress);
    const auto releases = testing::only(heard, ButtonRelease);
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(std::pair(releases[0].x, releases[0].y), std::pair(presses[0].x, presses[0].y))
        << "released where the button went down";
}

TEST_F(DeskhandOnX11, OtherProgramsInputIsNoticedAndOursIsNot) {
    AnsweredWindows answered(client_);
    client_.window(300, 300, 300, 200, 0x808080, "target", "Target");
    HostRun run(folder_,
            {"expect=1", send({{"id", 1}, {"type", "state"}}), "expect=2",
             send({{"id", 2}, {"type", "input"}, {"action", "click"}, {"x", host(450)}, {"y", host(390)}}),
             "expect=3", send({{"id", 3}, {"type", "state"}}), "expect=4",
             // Two notices are due from the user's input below.
             "expect=6", send({{"id", 4}, {"type", "state"}}), "expect=7"});
    ASSERT_EQ(run.lines(4).size(), 4u);
    // Three key presses and a click: the first two close together, the rest 400 ms later.
    ASSERT_EQ(std::system("xdotool key --delay 0 x x && sleep 0.4 && xdotool key x click 1"), 0);
    run.finish();

    const Json first = run.reply(1), second = run.reply(3), third = run.reply(4);
    for (const char* key : {"ok", "screen_permission", "accessibility_permission", "locked", "display_asleep",
                            "last_real_input_ms", "last_real_key_ms", "id"})
        EXPECT_TRUE(first.contains(key)) << key;
    EXPECT_EQ(first.size(), 8u) << first;
    EXPECT_EQ(first["screen_permission"], true);
    EXPECT_EQ(first["accessibility_permission"], true);
    EXPECT_EQ(first["locked"], false);
    EXPECT_EQ(first["display_asleep"], false);
    EXPECT_EQ(first["last_real_input_ms"], 0);
    EXPECT_EQ(run.reply(2)["ok"], true);
    EXPECT_EQ(second["last_real_input_ms"], 0) << "our own click counted as the user's";
    EXPECT_TRUE(second["last_real_key_ms"].is_number_integer()) << "the tap was never installed";

    const std::vector<Json> notices = run.notices();
    ASSERT_EQ(notices.size(), 2u);
    const std::int64_t gap = notices[1]["ms"].get<std::int64_t>() - notices[0]["ms"].get<std::int64_t>();
    EXPECT_GE(gap, 250);
    EXPECT_GT(third["last_real_input_ms"].get<std::int64_t>(), 0);
    EXPECT_GE(third["last_real_key_ms"].get<std::int64_t>(), notices[1]["ms"].get<std::int64_t>());
    EXPECT_TRUE(run.exitedCleanly());
}

}  // namespace
}  // namespace corvane
