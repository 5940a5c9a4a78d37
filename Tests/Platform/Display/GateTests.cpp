// deskhand's gates as a whole program on X11: a locker that only grabs the keyboard, an open menu
// that grabs it too, and a session without an accessibility bus.

#include "Platform/Display/DeskhandRun.h"
// After the run: the X headers it pulls in name macros the test framework uses.
#include "Platform/Display/AccessibleDesk.h"

namespace corvane {
namespace {

using namespace testing;

Json typing(int id, const std::string& text) {
    return Json{{"id", id}, {"type", "input"}, {"action", "type"}, {"text", text}};
}

TEST_F(DeskhandOnX11, AKeyboardGrabOverTheWholeScreenIsALockAndAMenusGrabIsNot) {
    AnsweredWindows answered(client_);
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    client_.focus(target);
    const struct {
        const char* name;
        int x, y, width, height;
        bool locked;
    } grabbers[] = {
        // i3lock, slock, xsecurelock: an override-redirect cover over the screen and the keyboard held.
        {"locker", 0, 0, 1920, 1080, true},
        // An application's open menu: a small override-redirect window, the keyboard held as well.
        {"menu", 320, 320, 200, 300, false},
    };
    for (const auto& grabber : grabbers) {
        SCOPED_TRACE(grabber.name);
        XClient other;
        ASSERT_TRUE(other);
        const Window window = other.window(grabber.x, grabber.y, grabber.width, grabber.height, 0x202020,
                                           grabber.name, "Grabber");
        ASSERT_EQ(XGrabKeyboard(other.display(), window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(other.display(), False);
        HostRun run(folder_,
                    {send({{"id", 1}, {"type", "state"}}), "expect=2", send(typing(2, "abc")), "expect=3"});
        run.finish();
        const std::vector<Heard> heardByGrabber = other.collect(300ms);
        const std::vector<Heard> heardBeneath = client_.collect(100ms);
        XUngrabKeyboard(other.display(), CurrentTime);
        other.destroyAll();

        EXPECT_EQ(run.reply(1)["locked"], grabber.locked) << run.reply(1);
        EXPECT_EQ(run.reply(1)["accessibility_permission"], true) << run.reply(1);
        if (grabber.locked) {
            EXPECT_EQ(run.reply(2), (Json{{"ok", false}, {"code", "screen_locked"}, {"id", 2}}));
            // Our keys come through the user's keyboard: past the gate they would land in the locker's
            // prompt.
            EXPECT_TRUE(only(heardByGrabber, KeyPress).empty()) << "typed into the locker";
            EXPECT_TRUE(only(heardBeneath, KeyPress).empty()) << "typed beneath the locker";
        } else {
            EXPECT_EQ(run.reply(2), (Json{{"ok", true}, {"id", 2}}));
        }
    }
}

TEST_F(DeskhandOnX11, WithoutAnAccessibilityBusInputIsRefusedAndAskingSaysHowToTurnItOn) {
    bus_.stop();
    AccessibilityBus::forgetEarlierBuses();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
    client_.focus(client_.window(300, 300, 600, 300, 0x808080, "target", "Target"));
    HostRun run(
        folder_,
        {send({{"id", 1}, {"type", "state"}}), send(typing(2, "abc")),
         send({{"id", 3}, {"type", "input"}, {"action", "click"}, {"x", host(450)}, {"y", host(390)}}),
         send({{"id", 4}, {"type", "ask_permissions"}}), "expect=5"});
    run.finish();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    EXPECT_EQ(run.reply(1)["accessibility_permission"], false) << run.reply(1);
    EXPECT_EQ(run.reply(1)["screen_permission"], true);
    for (int id : {2, 3})
        EXPECT_EQ(run.reply(id), (Json{{"ok", false}, {"code", "screen_permission_missing"}, {"id", id}}));
    const Json asked = run.reply(4);
    EXPECT_EQ(asked["ok"], true);
    EXPECT_NE(asked.value("how", "").find("toolkit-accessibility"), std::string::npos) << asked;
    EXPECT_TRUE(client_.collect(200ms).empty()) << "input reached the window";
    EXPECT_TRUE(run.exitedCleanly());
}

}  // namespace
}  // namespace corvane
