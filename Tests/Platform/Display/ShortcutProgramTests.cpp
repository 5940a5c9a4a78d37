// The Mac's shortcuts as deskhand posts them on Linux, judged by what a GTK text field ends up holding.

#include <poll.h>
#include <signal.h>

#include <X11/keysym.h>

#include "Deskhand/EventPoster.h"
#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/DeskhandRun.h"
#include "Platform/Display/AccessibleDesk.h"
#include "Platform/Display/EventPosting.h"

namespace corvane {
namespace {

using namespace testing;

// The GTK text field of Programs/text_field.py, run for one test: its window id, and its text after
// every change.
class TextField {
  public:
    explicit TextField(const std::string& text) {
        // On the accessibility bus of the test's desk: deskhand types only where somebody answers.
        std::vector<std::string> args = {"/usr/bin/python3", CORVANE_TEXT_FIELD, text};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (std::optional<Json> shown = next(10s)) window_ = shown->value("window", 0ul);
    }
    ~TextField() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(out_);
    }

    Window window() const { return window_; }

    // The texts the field held, in order, until it holds `last` or `limit` passes.
    std::vector<std::string> textsUntil(const std::string& last, std::chrono::milliseconds limit) {
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (texts.empty() || texts.back() != last) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<Json> line = next(left);
            if (!line) break;
            if (line->contains("text")) texts.push_back((*line)["text"]);
        }
        return texts;
    }

  private:
    std::optional<Json> next(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t at; (at = pending_.find('\n')) == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t count = ::read(out_, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t at = pending_.find('\n');
        Json line = Json::parse(pending_.substr(0, at), nullptr, false);
        pending_.erase(0, at + 1);
        return line;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    std::string pending_;
    Window window_ = 0;
};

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
