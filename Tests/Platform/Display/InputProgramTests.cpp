// deskhand's input as the X server and the windows see it: a paragraph typed on several layouts, the
// user's own pointer, notices of other programs' input, and nothing of deskhand's left on the server
// after a stop, an exit or a kill; bare and under a window manager.

// gtest first: X's headers define None, which gtest uses as a name.
#include "Platform/Display/DeskhandRun.h"
// After the run: the X headers it pulls in name macros the test framework uses.
#include "Platform/Display/AccessibleDesk.h"
#include "Platform/Display/TextField.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/OwnDevice.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <signal.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace corvane {
namespace {

using namespace testing;

// 500 characters: ASCII words and punctuation, accents, CJK, emoji (one with a skin-tone modifier).
const std::string kParagraph =
    "Grüße aus Köln! Déjà vu: l'été à Paris, ça coûte 15 € — naïve façade, Ærø, Ångström, señor. "
    "東京の天気は晴れです。北京欢迎你，上海很大。 Emoji: 😀🎉👍🏽🚀 and (brackets) [square] {curly} <angle> "
    "#hash $dollar %percent ^caret &amp *star _under +plus =equals |pipe \\back /slash ~tilde `tick' "
    "\"quote\" ?question; colon.\nThe quick brown fox jumps over the lazy dog, 0123456789 times; "
    "Über-fähige Mädchen öffnen Türen. Où est la bibliothèque? À côté de l'hôpital. Mañana, ¿qué tal? "
    "¡Olé! Zürich & Łódź — 50% off! Genève et Bruxelles.";

// The text a window read from its key presses.
std::string textOf(const std::vector<Heard>& heard) {
    std::string out;
    for (const Heard& h : only(heard, KeyPress)) {
        if (h.keysym == XK_Return) {
            out += '\n';
            continue;
        }
        char buffer[8];
        if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(h.keysym), buffer, sizeof buffer) > 1) out += buffer;
    }
    return out;
}

std::map<char32_t, int> countOf(const std::string& text) {
    std::map<char32_t, int> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        ++out[c];
        i += length;
    }
    return out;
}

// Runs `wait` on a thread of its own while the test's client reads its events as they come, as a
// live application does: one that reads late may find a spare key bound to a newer character.
std::vector<Heard> readWhile(XClient& client, const std::function<void()>& wait) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait();
        done = true;
    });
    std::vector<Heard> heard;
    while (!done) {
        auto more = client.collect(30ms);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    waiter.join();
    auto more = client.collect(200ms);
    heard.insert(heard.end(), more.begin(), more.end());
    return heard;
}

// What deskhand could leave on the server: key bindings, devices, its claims on spare codes.
struct ServerState {
    std::vector<KeySym> keymap;
    int devices = 0;
    bool claims = false;
    bool operator==(const ServerState&) const = default;
};

ServerState serverState(Display* display) {
    ServerState state;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    if (KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode)) {
        state.keymap.assign(map, map + (maxCode - minCode + 1) * perCode);
        XFree(map);
    }
    int major = 2, minor = 2;
    XIQueryVersion(display, &major, &minor);
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &state.devices)) XIFreeDeviceInfo(devices);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display),
                       XInternAtom(display, X11EventPosting::claimsProperty, False), 0, 1, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    state.claims = type != None;
    if (data) XFree(data);
    return state;
}

// No key of any keyboard down, no button of the pointer.
bool nothingHeld(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    for (char byte : keys)
        if (byte) return false;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
}

std::pair<int, int> pointerOf(Display* display) {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

// The deskhand started by this test's host: a grandchild of the test running the program.
pid_t deskhandOfThisTest() {
    auto parentOf = [](pid_t pid) -> pid_t {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
        return 0;
    };
    std::error_code error;
    const fs::path program = fs::canonical(kDeskhand, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (fs::read_symlink(entry.path() / "exe", error) == program && parentOf(parentOf(pid)) == ::getpid())
            return pid;
    }
    return 0;
}

// openbox, started for a test and ended with it.
class WindowManager {
  public:
    explicit WindowManager(Display* display) : display_(display) {
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        XDeleteProperty(display, DefaultRootWindow(display), check);  // left by an earlier one
        XSync(display, False);
        char program[] = "openbox";
        char option[] = "--sm-disable";
        char* argv[] = {program, option, nullptr};
        if (posix_spawnp(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        for (int i = 0; i < 250 && pid_ && !running(check); ++i) std::this_thread::sleep_for(20ms);
    }
    ~WindowManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }

  private:
    bool running(Atom check) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data);
        if (data) XFree(data);
        started_ = type == XA_WINDOW;
        return started_;
    }

    Display* display_;
    pid_t pid_ = 0;
    bool started_ = false;
};

// Puts the US layout back whatever the test's end.
struct LayoutChoice {
    explicit LayoutChoice(const std::string& layout) : ok(std::system(("setxkbmap " + layout).c_str()) == 0) {}
    ~LayoutChoice() { [[maybe_unused]] int restored = std::system("setxkbmap us"); }
    bool ok;
};

Json typeRequest(int id, const std::string& text) {
    return {{"id", id}, {"type", "input"}, {"action", "type"}, {"text", text}};
}

struct Setting {
    const char* layout;
    bool managed;  // under openbox
};

class Typing : public DeskhandOnX11, public ::testing::WithParamInterface<Setting> {};

TEST_P(Typing, AParagraphArrivesExactly) {
    std::optional<WindowManager> manager;
    if (GetParam().managed) {
        manager.emplace(client_.display());
        ASSERT_TRUE(manager->started());
    }
    LayoutChoice layout(GetParam().layout);
    ASSERT_TRUE(layout.ok);
    // A client that reads its map after the layout was chosen, as one started under it.
    XClient client;
    ASSERT_TRUE(client);
    AnsweredWindows answered(client);
    const Window target = client.window(300, 300, 600, 300, 0x808080, "editor", "Editor", GetParam().managed);
    client.focus(target);
    client.collect(100ms);
    // Under the window manager, a click gives the window focus, as it would for the user.
    const auto [originX, originY] = client.origin(target);
    std::vector<std::string> steps = {send(typeRequest(2, kParagraph)), "expect=2"};
    if (GetParam().managed)
        steps = {send({{"id", 1},
                       {"type", "input"},
                       {"action", "click"},
                       {"x", host(originX + 300)},
                       {"y", host(originY + 150)}}),
                 "expect=2", send(typeRequest(2, kParagraph)), "expect=3"};
    HostRun run(folder_, steps);
    const std::vector<Heard> heard = readWhile(client, [&] { run.finish(); });
    EXPECT_EQ(textOf(heard), kParagraph);
    EXPECT_EQ(only(heard, KeyPress).size(), only(heard, KeyRelease).size());
    for (const Heard& h : only(heard, KeyPress)) EXPECT_EQ(h.window, target);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Typing,
                         ::testing::Values(Setting{"us", false}, Setting{"de", false}, Setting{"fr", false}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::string(info.param.layout) + (info.param.managed ? "UnderOpenbox" : "Bare");
                         });

class Pointer : public DeskhandOnX11, public ::testing::WithParamInterface<bool> {};

// The click moves the user's own pointer: the window under it gets the click and, with the pointer
// left there, a scroll that names no point; the typing that follows goes where focus went (the
// clicked window under the window manager; the window under the pointer without one).
TEST_P(Pointer, AClickMovesTheUsersPointerAndTheKeysFollow) {
    const bool managed = GetParam();
    std::optional<WindowManager> manager;
    if (managed) {
        manager.emplace(client_.display());
        ASSERT_TRUE(manager->started());
    }
    AnsweredWindows answered(client_);
    const Window left = client_.window(150, 200, 500, 300, 0x804040, "left", "Left", managed);
    const Window right = client_.window(900, 200, 500, 300, 0x408040, "right", "Right", managed);
    if (managed)
        client_.focus(left);
    else
        XSetInputFocus(client_.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(client_.display(), False);
    client_.collect(200ms);
    const auto [originX, originY] = client_.origin(right);
    const int hostX = host(originX + 150), hostY = host(originY + 120);
    const int screenX = static_cast<int>(std::lround(hostX / kHostPerScreen));
    const int screenY = static_cast<int>(std::lround(hostY / kHostPerScreen));
    HostRun run(folder_, {send({{"id", 1}, {"type", "input"}, {"action", "click"}, {"x", hostX}, {"y", hostY}}),
                          "expect=2", send(typeRequest(2, "hé")), "expect=3",
                          send({{"id", 3}, {"type", "input"}, {"action", "scroll"}, {"direction", "down"}}),
                          "expect=4"});
    const std::vector<Heard> heard = readWhile(client_, [&] { run.finish(); });
    EXPECT_EQ(pointerOf(client_.display()), std::pair(screenX, screenY)) << "the user's pointer did not move";

    std::vector<Heard> clicks, wheel;
    for (const Heard& h : only(heard, ButtonPress)) (h.button <= 3 ? clicks : wheel).push_back(h);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].window, right);
    EXPECT_EQ(std::pair(clicks[0].x, clicks[0].y), std::pair(screenX - originX, screenY - originY));
    ASSERT_FALSE(wheel.empty());
    for (const Heard& h : wheel) {
        EXPECT_EQ(h.window, right);
        EXPECT_EQ(std::pair(h.x, h.y), std::pair(screenX - originX, screenY - originY));
    }
    std::vector<Heard> typed;
    for (const Heard& h : only(heard, KeyPress))
        if (h.window == right) typed.push_back(h);
    EXPECT_EQ(textOf(typed), "hé");
    EXPECT_EQ(textOf(only(heard, KeyPress)), "hé") << "keys went to another window";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Pointer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "Bare";
                         });

// Absolute moves (which X reports by no raw event at all), keys and clicks of another program each
// give a notice; deskhand's own click, typing, scroll and drag give none.
TEST_F(DeskhandOnX11, OtherProgramsMovesKeysAndClicksAreNoticedOursAreNot) {
    AnsweredWindows answered(client_);
    client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    // Away from where xdotool moves it below, whatever an earlier test left: a move to where the
    // pointer already is moves nothing.
    ASSERT_EQ(std::system("xdotool mousemove 7 7"), 0);
    auto input = [](int id, Json fields) {
        fields["id"] = id;
        fields["type"] = "input";
        return send(fields);
    };
    HostRun run(folder_, {send({{"id", 1}, {"type", "state"}}), "expect=2", "expect=5",
                          input(2, {{"action", "click"}, {"x", host(450)}, {"y", host(390)}}), "expect=6",
                          send(typeRequest(3, "ab€")), "expect=7",
                          input(4, {{"action", "scroll"}, {"direction", "up"}, {"x", host(500)}, {"y", host(400)}}),
                          "expect=8",
                          input(5, {{"action", "drag"},
                                    {"x", host(330)},
                                    {"y", host(330)},
                                    {"to_x", host(810)},
                                    {"to_y", host(510)}}),
                          "expect=9", send({{"id", 6}, {"type", "state"}}), "expect=10"});
    ASSERT_EQ(run.lines(2).size(), 2u);
    // Far enough apart for each to give a notice of its own: notices come at most one each 250 ms, and
    // a move is seen by the pointer's position, read every 100 ms.
    ASSERT_EQ(std::system("xdotool mousemove 100 100 && sleep 0.6 && xdotool key x && sleep 0.6 && "
                          "xdotool click 1"),
              0);
    run.finish();
    for (int id = 2; id <= 5; ++id) EXPECT_EQ(run.reply(id)["ok"], true) << run.reply(id);
    const std::vector<Json> notices = run.notices();
    ASSERT_EQ(notices.size(), 3u) << "one for each of xdotool's, none for ours";
    EXPECT_EQ(run.reply(6)["last_real_input_ms"], notices.back()["ms"]);
}

// A toolkit reads its keys long after a fast typist sent them, and looks each one up in the keyboard
// map of that moment: the paragraph must still arrive whole in a GTK field, spare codes and all.
TEST_F(DeskhandOnX11, AParagraphArrivesWholeInAGtkField) {
    AccessibleDesk desk;
    ASSERT_TRUE(desk.start());
    TextField field("");
    ASSERT_NE(field.window(), 0u) << "the text field did not start";
    client_.focus(field.window());
    // A text field ends at a line's end.
    std::string line = kParagraph;
    std::replace(line.begin(), line.end(), '\n', ' ');
    // The field reports every change, which makes it slow to read its keys; the session stays open
    // until the test has read the field.
    const std::string read = (folder_ / "read").string();
    HostRun run(folder_, {send(typeRequest(1, line)), "await=" + read, "expect=2"});
    const std::vector<std::string> texts = field.textsUntil(line, 30000ms);
    std::ofstream(read) << "";
    run.finish();
    EXPECT_EQ(run.reply(1)["ok"], true) << run.reply(1);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), line);
}

// Two texts typed at once both arrive whole, a third is stopped; the keymap is as it was once the
// bound keys' hold is over, while deskhand still runs and after it exits, and nothing is held.
TEST_F(DeskhandOnX11, OverlappingTextsAndAStopLeaveTheKeymapAsItWas) {
    const ServerState before = serverState(client_.display());
    AnsweredWindows answered(client_);
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "editor", "Editor");
    client_.focus(target);
    client_.collect(100ms);
    const std::string first = "日本語のテキストです éàü 😀 Ωμέγα ∑∫√", second = "中文文本很长 ñøß 🚀 Жизнь ★☆♥";
    std::vector<std::string> steps = {send(typeRequest(1, first)), send(typeRequest(2, second)), "expect=3",
                                      send(typeRequest(3, std::string(400, 'k'))),
                                      send({{"id", 4}, {"type", "stop_input"}}), "expect=5"};
    // Blank lines, which deskhand skips, keep the session going a while after the stop.
    for (int i = 0; i < 40; ++i) steps.push_back("send=\\n");
    HostRun run(folder_, steps);
    const std::vector<Heard> heard = readWhile(client_, [&] { run.lines(5); });
    std::this_thread::sleep_for(X11EventPosting::bindingHold + 300ms);
    const ServerState afterStop = serverState(client_.display());
    run.finish();
    EXPECT_EQ(run.reply(1)["ok"], true);
    EXPECT_EQ(run.reply(2)["ok"], true);
    EXPECT_EQ(run.reply(3)["code"], "stopped");

    std::map<char32_t, int> typed = countOf(textOf(heard)), wanted = countOf(first + second);
    EXPECT_LT(typed[U'k'], 400);
    typed.erase(U'k');
    EXPECT_EQ(typed, wanted);
    EXPECT_EQ(only(heard, KeyPress).size(), only(heard, KeyRelease).size());

    EXPECT_TRUE(afterStop.claims) << "deskhand had already ended";
    EXPECT_EQ(afterStop.keymap, before.keymap) << "a key stayed bound after the stop";
    EXPECT_EQ(serverState(client_.display()), before);
    EXPECT_TRUE(nothingHeld(client_.display()));
    EXPECT_TRUE(run.exitedCleanly());
}

// Sessions that end and sessions killed while typing: the next session puts back what a killed one
// bound, no master device is made, and one an earlier version left behind is removed.
TEST_F(DeskhandOnX11, NothingOutlivesASessionEvenAKilledOne) {
    Display* display = client_.display();
    const ServerState before = serverState(display);
    {
        const std::string name(OwnDevice::masterName);
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = const_cast<char*>(name.c_str());
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display, False);
        ASSERT_EQ(serverState(display).devices, before.devices + 4);
    }
    int killed = 0;
    for (int session = 0; session < 20; ++session) {
        const bool kill = session % 4 == 1, types = session % 4 != 0;
        HostRun run(folder_, types ? std::vector<std::string>{send(typeRequest(1, "漢字かなカナ한글")), "expect=2"}
                                   : std::vector<std::string>{send({{"id", 1}, {"type", "state"}}), "expect=2"});
        if (kill) {
            // Killed once it has bound a key.
            for (int i = 0; i < 200 && serverState(display).keymap == before.keymap; ++i)
                std::this_thread::sleep_for(5ms);
            if (const pid_t pid = deskhandOfThisTest(); pid > 0 && ::kill(pid, SIGKILL) == 0) ++killed;
        }
        run.finish();
    }
    EXPECT_EQ(killed, 5);
    EXPECT_EQ(serverState(display), before);
    EXPECT_TRUE(nothingHeld(display));
}

}  // namespace
}  // namespace corvane
