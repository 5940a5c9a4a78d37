// The Mac's shortcuts as deskhand posts them on Linux, judged by what a GTK text field ends up holding.

#include <poll.h>
#include <signal.h>

#include <X11/keysym.h>

#include "Deskhand/EventPoster.h"
#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/DeskhandRun.h"
#include "Platform/Display/AccessibleDesk.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/TextField.h"

namespace corvane {
namespace {

using namespace testing;

Json keys(int id, const std::string& combinations) {
    return {{"id", id}, {"type", "input"}, {"action", "key"}, {"keys", combinations}};
}

Json typed(int id, const std::string& text) {
    return {{"id", id}, {"type", "input"}, {"action", "type"}, {"text", text}};
}

// Whether `milestones` come up in `texts` in this order.
bool passesThrough(const std::vector<std::string>& texts, const std::vector<std::string>& milestones) {
    auto at = texts.begin();
    for (const std::string& milestone : milestones) {
        at = std::find(at, texts.end(), milestone);
        if (at == texts.end()) return false;
    }
    return true;
}

TEST(X11Shortcuts, EveryStrokeOfACombinationReachesTheWindowAndComesUpAgain) {
    ASSERT_TRUE(testing::haveDisplay()) << "needs an X display (scripts/with-display)";
    XClient client;
    const Window window = client.window(100, 600, 200, 100, 0x999999, "editor", "Editor");
    client.focus(window);
    X11EventPosting backend;
    EventPoster poster(backend);
    const std::uint16_t backSpace = 51, m = 46, left = 123;
    EXPECT_EQ(poster.post({KeyEvent{backSpace, true, commandFlag}, KeyEvent{backSpace, false, commandFlag},
                           KeyEvent{m, true, commandFlag}, KeyEvent{m, false, commandFlag},
                           KeyEvent{left, true, optionFlag | shiftFlag},
                           KeyEvent{left, false, optionFlag | shiftFlag}},
                          poster.run().count(), {}),
              InputEnd::finished);
    const std::vector<Heard> heard = client.collect(500ms);
    std::vector<std::pair<KeySym, unsigned int>> keys;
    const unsigned int held = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (const Heard& h : testing::only(heard, KeyPress))
        if (!IsModifierKey(h.keysym)) keys.emplace_back(h.keysym, h.state & held);
    // Delete to the line's start: select to it, then delete; minimise; select a word to the left.
    EXPECT_EQ(
        keys,
        (std::vector<std::pair<KeySym, unsigned int>>{
            {XK_Home, ShiftMask}, {XK_BackSpace, 0}, {XK_h, Mod4Mask}, {XK_Left, ControlMask | ShiftMask}}));
    EXPECT_EQ(testing::only(heard, KeyPress).size(), testing::only(heard, KeyRelease).size());
}

TEST_F(DeskhandOnX11, MacShortcutsEditAGtkTextFieldAndWaysOutAreRefused) {
    AccessibleDesk desk;
    ASSERT_TRUE(desk.start());
    TextField field("abc");
    ASSERT_NE(field.window(), 0u) << "the text field did not start";
    client_.focus(field.window());
    HostRun run(folder_,
                {send(keys(1, "cmd+a cmd+c cmd+Right cmd+v")), "expect=2", send(keys(2, "cmd+Left")),
                 "expect=3", send(typed(3, "<")), "expect=4", send(keys(4, "option+Right option+BackSpace")),
                 "expect=5", send(keys(5, "cmd+a")), "expect=6", send(typed(6, "new")), "expect=7",
                 send(keys(7, "cmd+option+F1")), "expect=8", send(keys(8, "F10")), "expect=9",
                 send(keys(9, "ctrl+option+BackSpace")), "expect=10"});
    run.finish();
    for (int id = 1; id <= 6; ++id) EXPECT_EQ(run.reply(id), (Json{{"ok", true}, {"id", id}}));
    for (int id = 7; id <= 9; ++id)
        EXPECT_EQ(run.reply(id), (Json{{"ok", false}, {"code", "refused"}, {"id", id}}));
    EXPECT_TRUE(run.exitedCleanly());

    // Copied and pasted at the end; "<" typed at the line's start; the word after it deleted; all
    // selected and typed over.
    const std::vector<std::string> texts = field.textsUntil("new", 3000ms);
    EXPECT_TRUE(passesThrough(texts, {"abcabc", "<abcabc", "<", "", "new"})) << Json(texts);
    EXPECT_EQ(texts.empty() ? "" : texts.back(), "new") << Json(texts);
}

}  // namespace
}  // namespace corvane
