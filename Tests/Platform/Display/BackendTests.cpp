// The X11 backends against a live X server (scripts/with-display gives every test run one).

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "Deskhand/Capture.h"
#include "Deskhand/EventPoster.h"
#include "Deskhand/InputPlan.h"
#include "Deskhand/RealInput.h"
#include "Platform/Display/DecodedPicture.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/InputTap.h"
#include "Platform/Display/Permissions.h"
#include "Platform/Display/ScreenCapture.h"
#include "Platform/Display/SystemKeyLayout.h"
#include "Platform/Display/XClient.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::decode;
using testing::Decoded;
using testing::Heard;
using testing::near;
using testing::XClient;

// A fatal failure in SetUp keeps the test body from running, so without a display a test reports
// the reason instead of failing inside an X call.
class X11Backends : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::haveDisplay()) << "needs an X display (scripts/with-display)";
    }
};

TEST_F(X11Backends, CaptureShowsWindowsAndPaintsHiddenApplicationsOver) {
    XClient client;
    client.window(100, 100, 200, 100, 0xFF0000, "plain", "Plain");
    // A password manager's window (its class as the Flatpak build names it), partly under a normal one.
    client.window(400, 100, 200, 100, 0x00FF00, "keepassxc", "org.keepassxc.KeePassXC");
    // Covers x 550 to 650 and y 150 to 250, and so overlaps the lower right corner of the hidden
    // window, which ends at (600, 200).
    client.window(550, 150, 100, 100, 0x0000FF, "other", "Other");

    X11ScreenCapture backend;
    ScreenCapturer capturer(backend);
    const ScreenSize size = capturer.screenSize();
    // The rightmost window ends at x 650, so a wider screen is needed for the three to fit.
    ASSERT_GT(size.width, 700);

    // Asking for the full screen width keeps the scale at one, so a point on the screen has the
    // same coordinates in the picture. Colours are compared with near because JPEG does not keep
    // them exactly.
    auto result = capturer.capture(size.width, 0.9, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Still>(result));
    const Still& still = std::get<Still>(result);
    Decoded picture = decode(still.jpeg);
    ASSERT_EQ(picture.width, size.width);
    EXPECT_TRUE(near(picture.at(150, 150), {255, 0, 0}));
    EXPECT_TRUE(near(picture.at(450, 120), {128, 128, 128})) << "the hidden window shows";
    EXPECT_TRUE(near(picture.at(600, 200), {0, 0, 255})) << "the window above it is painted over";

    // A region, scaled to half: 200 × 100 points at (100, 100) gives 100 × 50 pixels of red.
    auto region = capturer.capture(100, 0.9, ScreenRect{100, 100, 200, 100});
    ASSERT_TRUE(std::holds_alternative<Still>(region));
    Decoded part = decode(std::get<Still>(region).jpeg);
    EXPECT_EQ(part.width, 100);
    EXPECT_EQ(part.height, 50);
    EXPECT_TRUE(near(part.at(50, 25), {255, 0, 0}));

    // A region wholly off the screen has nothing to show.
    auto outside = capturer.capture(100, 0.9, ScreenRect{-500, -500, 100, 100});
    EXPECT_TRUE(std::holds_alternative<CaptureFailure>(outside));
}

// A stand-in for the program's main queue: work is run when the test pumps it.
class MainWork {
  public:
    void post(std::function<void()> work) {
        // Work may be posted from a thread other than the one that pumps.
        std::lock_guard<std::mutex> guard(lock_);
        work_.push_back(std::move(work));
    }
    // Runs posted work on the calling thread until the limit has passed. It does not return early
    // when the queue is empty, since events may still be on their way.
    void runFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::deque<std::function<void()>> now;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // The queue is emptied under the lock but run after its release, so work that
                // posts more work does not deadlock. What it posts waits for the next round.
                now.swap(work_);
            }
            for (auto& work : now) work();
            std::this_thread::sleep_for(2ms);
        }
    }

  private:
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
};

// Counts events by whether they carry the program's marker. The tap's callback and the test both
// take the lock before touching the counts.
struct TapRecord {
    std::mutex lock;
    int ours = 0;
    int theirs = 0;
};

TEST_F(X11Backends, OwnEventsCarryTheMarkerAndOtherProgramsInputDoesNot) {
    XClient client;
    const Window window = client.window(200, 200, 300, 200, 0x336699, "target", "Target");
    MainWork main;
    // What the tap hands over is queued in main and does not run until the test calls runFor, so
    // the counts are read after pumping.
    X11InputTap tap([&](std::function<void()> work) { main.post(std::move(work)); });
    TapRecord record;
    ASSERT_TRUE(tap.createTap(RealInputTap::eventMask(), [&](std::uint32_t, std::int64_t userData) {
        std::lock_guard<std::mutex> guard(record.lock);
        (userData == syntheticEventMarker ? record.ours : record.theirs)++;
    }));

    X11EventPosting backend;
    EventPoster poster(backend);
    const std::vector<SyntheticEvent> click = {MoveEvent{{250, 260}}, MouseDownEvent{{250, 260}},
                                               MouseUpEvent{{250, 260}}};
    EXPECT_EQ(poster.post(click, poster.run().count(), {}), InputEnd::finished);
    auto heard = client.collect(500ms, [](const XEvent& e) { return e.type == ButtonRelease; });
    auto presses = testing::only(heard, ButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    // The window starts at (200, 200), so a click at (250, 260) on the screen arrives at (50, 60)
    // inside it.
    EXPECT_EQ(presses[0].x, 50);
    EXPECT_EQ(presses[0].y, 60);
    EXPECT_EQ(presses[0].button, 1u);
    main.runFor(200ms);
    {
        std::lock_guard<std::mutex> guard(record.lock);
        EXPECT_GE(record.ours, 2);  // the move and the press
        EXPECT_EQ(record.theirs, 0);
    }

    // xdotool is a separate program and its input carries no marker, so it must raise the other
    // count.
    ASSERT_EQ(std::system("xdotool mousemove 300 300 click 1 key a"), 0);
    main.runFor(300ms);
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_GE(record.theirs, 2);  // xdotool's press and key at least
    (void)window;
}

TEST_F(X11Backends, TextGoesToTheFocusedWindowOneCharacterAtATime) {
    XClient client;
    const Window window = client.window(100, 400, 300, 100, 0x999999, "editor", "Editor");
    // Key events go to the window with the focus; without this the client might hear none of them.
    client.focus(window);
    X11EventPosting backend;
    EventPoster poster(backend);
    // Plain, accented (also written decomposed), a sign beyond Latin-1 and an emoji.
    const std::vector<SyntheticEvent> text = {TextEvent{"aZ\xC3\xA9"
                                                        "e\xCC\x81\xE2\x82\xAC\xF0\x9F\x98\x80"},
                                              KeyEvent{36, true, 0}, KeyEvent{36, false, 0}};
    EXPECT_EQ(poster.post(text, poster.run().count(), {}), InputEnd::finished);
    auto presses = testing::only(client.collect(1000ms), KeyPress);
    std::vector<KeySym> keysyms;
    for (const Heard& h : presses) {
        // Shift is pressed to type the Z and shows up as a key press of its own, which is not part
        // of the text.
        if (IsModifierKey(h.keysym)) continue;
        keysyms.push_back(h.keysym);
        // The layout's own keys with their own levels: Z with Shift, nothing with the others.
        EXPECT_EQ(h.state, h.keysym == 'Z' ? static_cast<unsigned>(ShiftMask) : 0u) << h.keysym;
    }
    // Both spellings of é arrive as one press of 0xE9, so the decomposed e and its accent were
    // joined first. X names characters beyond Latin-1 by adding 0x1000000 to the code point:
    // U+20AC becomes 0x10020AC and U+1F600 becomes 0x101F600. 0xFF0D is Return, from key code 36.
    EXPECT_EQ(keysyms, (std::vector<KeySym>{'a', 'Z', 0xE9, 0xE9, 0x10020AC, 0x101F600, 0xFF0D}));
}

TEST_F(X11Backends, ModifierFlagsHoldTheirKeysAroundTheKey) {
    XClient client;
    const Window window = client.window(100, 600, 200, 100, 0x999999, "editor", "Editor");
    client.focus(window);
    X11EventPosting backend;
    EventPoster poster(backend);
    const std::uint64_t flags = commandFlag | shiftFlag;
    EXPECT_EQ(poster.post({KeyEvent{8, true, flags}, KeyEvent{8, false, flags}}, poster.run().count(), {}),
              InputEnd::finished);
    auto heard = client.collect(500ms);
    std::vector<Heard> c;
    for (const Heard& h : heard)
        if (h.keysym == 'c' || h.keysym == 'C') c.push_back(h);
    // One press and one release, in that order. The mask below includes Mod4 so that a Super key
    // held in place of Control, or along with it, would fail the comparison.
    ASSERT_EQ(c.size(), 2u);
    // Command is Control on Linux.
    EXPECT_EQ(c[0].state & (ShiftMask | ControlMask | Mod4Mask),
              static_cast<unsigned>(ShiftMask | ControlMask));
    // Every key that went down came up again.
    EXPECT_EQ(testing::only(heard, KeyPress).size(), testing::only(heard, KeyRelease).size());
}

TEST_F(X11Backends, ScrollIsOneWheelPressPerLineUpToALimit) {
    XClient client;
    client.window(700, 400, 200, 200, 0x999999, "list", "List");
    X11EventPosting backend;
    EventPoster poster(backend);
    // Up 3 and left 2 at one point; then a request for more lines than anyone could want.
    EXPECT_EQ(poster.post({MoveEvent{{800, 500}}, ScrollEvent{2, 3, 0}}, poster.run().count(), {}),
              InputEnd::finished);
    // No move comes before this one, so it scrolls where the pointer was left. The huge count has
    // to be cut to the limit; pressing the wheel once per line would practically never end.
    EXPECT_EQ(poster.post({ScrollEvent{0, -2147483647, 0}}, poster.run().count(), {}), InputEnd::finished);
    std::map<unsigned int, int> presses;
    for (const Heard& h : testing::only(client.collect(1000ms), ButtonPress)) ++presses[h.button];
    // X reports the wheel as buttons: 4 is up, 5 is down and 6 is left. Comparing whole maps also
    // proves that no other button was pressed, such as 7 for right.
    EXPECT_EQ(presses, (std::map<unsigned int, int>{{4, 3}, {5, X11EventPosting::maxScrollClicks}, {6, 2}}));
}

TEST_F(X11Backends, LayoutFollowsSetxkbmap) {
    // Made once, before the layouts change, so the same object has to notice each switch and not
    // keep the layout it first saw.
    SystemKeyLayout layout;
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    EXPECT_EQ(layout.character(6), "z");
    EXPECT_EQ(layout.character(12), "q");
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    // Key codes stand for places on the keyboard, not letters: code 6 gives z under the US layout
    // and y under the German one.
    EXPECT_EQ(layout.character(6), "y");
    EXPECT_EQ(layout.character(16), "z");
    ASSERT_EQ(std::system("setxkbmap fr"), 0);
    EXPECT_EQ(layout.character(0), "q");
    EXPECT_EQ(layout.character(12), "a");
    // A key that types nothing gives no value, not an empty string.
    EXPECT_FALSE(layout.character(63));
    // setxkbmap changes the server's layout, not just this program's, so the US layout is put back
    // for whatever uses the display next.
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    EXPECT_EQ(layout.character(0), "a");
}

TEST_F(X11Backends, FactsOfAnOrdinaryDisplay) {
    X11DisplayFacts facts;
    // The display the tests run on is unlocked and awake, and its screen may be read.
    DisplayFacts read = facts.read();
    EXPECT_TRUE(read.screenRecording);
    EXPECT_FALSE(read.locked);
    EXPECT_FALSE(read.displayAsleep);
}

}  // namespace
}  // namespace corvane
