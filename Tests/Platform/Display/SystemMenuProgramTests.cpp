// The system-menu gate of deskhand as a whole program: what nobody can answer for is refused, an
// application's own menus are its business, and the window manager's menus are the system's.

#include <thread>

#include "Platform/Display/DeskhandRun.h"
// After the test framework: Xlib's None macro breaks the framework's own None.
#include <X11/Xatom.h>

#include "Platform/Display/AccessibleDesk.h"

namespace corvane {
namespace {

using namespace testing;

Json input(int id, Json fields) {
    fields["id"] = id;
    fields["type"] = "input";
    return fields;
}

Json clickAt(int id, int x, int y) {
    return input(id, {{"action", "click"}, {"x", host(x)}, {"y", host(y)}});
}

const Json refused = {{"ok", false}, {"code", "system_menu"}};

Json withoutId(Json reply) {
    if (reply.is_object()) reply.erase("id");
    return reply;
}

// Runs one deskhand session that sends `requests` one after another and gives the replies in order.
std::vector<Json> session(const fs::path& folder, const std::vector<Json>& requests) {
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        steps.push_back(send(requests[i]));
        steps.push_back("expect=" + std::to_string(i + 2));
    }
    HostRun run(folder, steps);
    run.finish();
    std::vector<Json> replies;
    for (const auto& request : requests) replies.push_back(withoutId(run.reply(request["id"].get<int>())));
    return replies;
}

// Without a bus nobody can say what a point or the focus belongs to: the accessibility permission is
// missing, and no input goes anywhere, not even to the bare screen.
TEST_F(DeskhandOnX11, WithoutAnAccessibilityBusNoInputIsPosted) {
    AccessibleDesk desk;
    AccessibleDesk::forgetBus();
    const Window plain = client_.window(300, 300, 400, 300, 0x808080, "plain", "Plain");
    client_.focus(plain);
    const auto replies = session(folder_, {clickAt(1, 450, 400), input(2, {{"action", "type"}, {"text", "x"}}),
                                           clickAt(3, 1800, 1000)});
    const Json missing = {{"ok", false}, {"code", "screen_permission_missing"}};
    for (const Json& reply : replies) EXPECT_EQ(reply, missing);
    const auto heard = client_.collect(300ms);
    EXPECT_TRUE(only(heard, ButtonPress).empty());
    EXPECT_TRUE(only(heard, KeyPress).empty());
}

// A GTK application on the bus beside a window of a program that is not on it.
TEST_F(DeskhandOnX11, AnApplicationsOwnMenuIsItsBusinessAWindowOffTheBusIsNot) {
    AccessibleDesk desk;
    ASSERT_TRUE(desk.start());
    pid_t app = 0;
    const Json places = Json::parse(desk.run({"/usr/bin/python3", CORVANE_TEST_PROGRAMS "/login_window.py"}, &app),
                                    nullptr, false);
    ASSERT_TRUE(places.is_object());
    const int fileX = places["file"][0], fileY = places["file"][1];
    const Window stranger = client_.window(1300, 600, 300, 200, 0x808080, "stranger", "Stranger");
    (void)stranger;
    // The application registers with the bus as its window shows; give it a moment.
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(session(folder_, {clickAt(1, fileX, fileY)})[0], (Json{{"ok", true}}));
    std::this_thread::sleep_for(500ms);
    // With File open: typing goes into the application's own menu, and its first item may be chosen.
    const auto replies = session(folder_, {input(1, {{"action", "type"}, {"text", "x"}}),
                                           clickAt(2, fileX, fileY + 25), clickAt(3, 1450, 700)});
    EXPECT_EQ(replies[0], (Json{{"ok", true}}));
    EXPECT_EQ(replies[1], (Json{{"ok", true}}));
    EXPECT_EQ(replies[2], refused) << "a window whose program is not on the bus";
    EXPECT_TRUE(only(client_.collect(300ms), ButtonPress).empty());
}

// The window manager's root menu, opened by the user, as openbox shows it.
TEST_F(DeskhandOnX11, TheWindowManagersMenuIsTheSystemMenu) {
    AnsweredWindows answered(client_);
    pid_t openbox = 0;
    answered.desk.run({"/bin/sh", "-c", "echo started; exec openbox --sm-disable >/dev/null 2>&1"}, &openbox);
    Display* display = client_.display();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    auto managed = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                              &type, &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data) XFree(data);
        return found;
    };
    for (int i = 0; i < 100 && !managed(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(managed()) << "openbox did not start";
    // A window of an application that answers, beside the menu, to tell the gate from a closed door.
    const Window plain = client_.window(200, 200, 300, 200, 0x808080, "plain", "Plain");
    client_.focus(plain);
    // The window manager names itself before it has taken the root window's buttons.
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(std::system("xdotool mousemove 1200 500 click 3"), 0);
    auto menuShown = [&] {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        bool shown = false;
        if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !shown; ++i) {
                XWindowAttributes a;
                shown = XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                        a.x == 1200 && a.y == 500;
            }
            if (children) XFree(children);
        }
        return shown;
    };
    for (int i = 0; i < 40 && !menuShown(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(menuShown()) << "the root menu did not open";

    const auto replies = session(folder_, {clickAt(1, 1230, 520), input(2, {{"action", "type"}, {"text", "x"}}),
                                           clickAt(3, 300, 300)});
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    std::this_thread::sleep_for(200ms);
    const auto afterwards = session(folder_, {clickAt(1, 300, 300), input(2, {{"action", "type"}, {"text", "x"}})});
    // Ended the way a session ends it, so that it takes its properties off the root window.
    answered.desk.stop(openbox);

    EXPECT_EQ(replies[0], refused) << "a click on an item of the root menu";
    EXPECT_EQ(replies[1], refused) << "typing while the root menu is open";
    EXPECT_EQ(replies[2], (Json{{"ok", true}})) << "a point beside the menu is the window's";
    EXPECT_EQ(afterwards[0], (Json{{"ok", true}}));
    EXPECT_EQ(afterwards[1], (Json{{"ok", true}}));
}

}  // namespace
}  // namespace corvane
