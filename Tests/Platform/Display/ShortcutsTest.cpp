#include "Platform/Display/Shortcuts.h"

#include <gtest/gtest.h>

#include <map>

#include "Deskhand/KeyMap.h"
#include "Deskhand/SyntheticEvent.h"

namespace corvane {
namespace {

using Shortcuts::Stroke;
using Strokes = std::vector<Stroke>;

constexpr std::uint64_t cmd = commandFlag, opt = optionFlag, ctl = controlFlag, sft = shiftFlag;
constexpr std::uint8_t C = Shortcuts::control, A = Shortcuts::alt, S = Shortcuts::shift, W = Shortcuts::super;

std::uint16_t code(const char* name) {
    return KeyMap::codes().at(name);
}

Stroke key(const char* name, std::uint8_t modifiers = 0) {
    return {code(name), modifiers};
}

// A layout typing the US letters at the US positions, with some keys changed.
Shortcuts::Character layout(std::map<std::uint16_t, std::string> changed = {}) {
    return [changed](std::uint16_t at) -> std::optional<std::string> {
        if (auto found = changed.find(at); found != changed.end()) return found->second;
        for (const auto& [name, usual] : KeyMap::codes())
            if (usual == at && name.size() == 1) return name;
        return std::nullopt;
    };
}

// German: y and z change places. French: a and q, z and w, and m sits right of l.
const Shortcuts::Character us = layout();
const Shortcuts::Character de = layout({{16, "z"}, {6, "y"}});
const Shortcuts::Character fr = layout({{0, "q"}, {12, "a"}, {13, "z"}, {6, "w"}, {41, "m"}, {46, ","}});
const Shortcuts::Character unreadable = [](std::uint16_t) { return std::nullopt; };

TEST(Shortcuts, MacCombinationsBecomeWhatLinuxApplicationsExpect) {
    struct Row {
        const char* what;
        std::uint16_t code;
        std::uint64_t flags;
        Strokes expected;
    };
    const Row rows[] = {
        {"cmd+c copies with Control", code("c"), cmd, {key("c", C)}},
        {"cmd+shift+z redoes", code("z"), cmd | sft, {key("z", C | S)}},
        {"cmd+q quits", code("q"), cmd, {key("q", C)}},
        {"cmd+w closes", code("w"), cmd, {key("w", C)}},
        {"ctrl stays Control", code("a"), ctl, {key("a", C)}},
        {"cmd+ctrl is one Control", code("t"), cmd | ctl, {key("t", C)}},
        {"option is Alt", code("e"), opt, {key("e", A)}},
        {"plain keys stay", code("Return"), 0, {key("Return")}},
        {"shift+F10 stays", code("F10"), sft, {key("F10", S)}},
        {"cmd+Left: line start", code("Left"), cmd, {key("Home")}},
        {"cmd+shift+Right: select to line end", code("Right"), cmd | sft, {key("End", S)}},
        {"cmd+Up: text start", code("Up"), cmd, {key("Home", C)}},
        {"cmd+shift+Down: select to text end", code("Down"), cmd | sft, {key("End", C | S)}},
        {"option+Left: word back", code("Left"), opt, {key("Left", C)}},
        {"option+shift+Right: select a word", code("Right"), opt | sft, {key("Right", C | S)}},
        {"option+Down: paragraph", code("Down"), opt, {key("Down", C)}},
        {"ctrl+Left stays Control", code("Left"), ctl, {key("Left", C)}},
        {"option+BackSpace: word", code("BackSpace"), opt, {key("BackSpace", C)}},
        {"option+Delete: word", code("Delete"), opt, {key("Delete", C)}},
        {"cmd+BackSpace: to line start", code("BackSpace"), cmd, {key("Home", S), key("BackSpace")}},
        {"cmd+Delete: to line end", code("Delete"), cmd, {key("End", S), key("Delete")}},
        {"cmd+option+Left: previous tab", code("Left"), cmd | opt, {key("Page_Up", C)}},
        {"cmd+option+Right: next tab", code("Right"), cmd | opt, {key("Page_Down", C)}},
        {"cmd+shift+[: previous tab", code("bracketleft"), cmd | sft, {key("Page_Up", C)}},
        {"cmd+shift+]: next tab", code("bracketright"), cmd | sft, {key("Page_Down", C)}},
        {"cmd+[ goes back", code("bracketleft"), cmd, {key("bracketleft", C)}},
        {"cmd+tab: switcher", code("Tab"), cmd, {key("Tab", A)}},
        {"cmd+shift+tab: switcher back", code("Tab"), cmd | sft, {key("Tab", A | S)}},
        {"cmd+`: windows of the application", code("grave"), cmd, {key("grave", A)}},
        {"cmd+space: the desktop's search", code("space"), cmd, {Stroke{std::nullopt, W}}},
        {"cmd+h: minimise", code("h"), cmd, {key("h", W)}},
        {"cmd+m: minimise", code("m"), cmd, {key("h", W)}},
        {"cmd+ctrl+f: full screen", code("f"), cmd | ctl, {key("F11")}},
        {"cmd+f finds", code("f"), cmd, {key("f", C)}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Shortcuts::strokes(row.code, row.flags, us), row.expected) << row.what;
}

TEST(Shortcuts, LetterRowsGoByTheLetterTheLayoutTypes) {
    // French m sits at the US semicolon; the key at the US m types a comma.
    EXPECT_EQ(Shortcuts::strokes(41, cmd, fr), (Strokes{key("h", W)}));
    EXPECT_EQ(Shortcuts::strokes(code("m"), cmd, fr), (Strokes{key("m", C)}));
    // Super+H lands on the key that types h, wherever that is.
    EXPECT_EQ(Shortcuts::strokes(41, cmd, layout({{41, "m"}, {4, "d"}, {2, "h"}})), (Strokes{{2, W}}));
    // Without a readable layout, letters are at their US positions.
    EXPECT_EQ(Shortcuts::strokes(code("m"), cmd, unreadable), (Strokes{key("h", W)}));
    EXPECT_EQ(Shortcuts::strokes(code("m"), cmd, nullptr), (Strokes{key("h", W)}));
    EXPECT_EQ(Shortcuts::strokes(code("y"), cmd, de), (Strokes{key("y", C)}));
}

TEST(Shortcuts, PointerModifiers) {
    EXPECT_EQ(Shortcuts::modifiers(0), 0);
    EXPECT_EQ(Shortcuts::modifiers(cmd), C);
    EXPECT_EQ(Shortcuts::modifiers(cmd | ctl | opt | sft), C | A | S);
}

TEST(Shortcuts, LinuxWaysOutAreRefusedAsTheyWouldArrive) {
    struct Row {
        const char* what;
        std::uint16_t code;
        std::uint64_t flags;
        bool refused;
    };
    const Row rows[] = {
        {"ctrl+option+BackSpace ends the X server", code("BackSpace"), ctl | opt, true},
        {"cmd+option+BackSpace is the same", code("BackSpace"), cmd | opt, true},
        {"ctrl+option+Delete logs out", code("Delete"), ctl | opt, true},
        {"cmd+option+Delete too", code("Delete"), cmd | opt, true},
        {"ctrl+option+shift+Delete too", code("Delete"), ctl | opt | sft, true},
        {"ctrl+option+F1 switches terminal", code("F1"), ctl | opt, true},
        {"cmd+option+F1 as well", code("F1"), cmd | opt, true},
        {"cmd+option+F12 as well", code("F12"), cmd | opt, true},
        {"ctrl+option+shift+F7 as well", code("F7"), ctl | opt | sft, true},
        {"ctrl+option+F13 is no terminal", code("F13"), ctl | opt, false},
        {"ctrl+option+l locks", code("l"), ctl | opt, true},
        {"cmd+option+l locks", code("l"), cmd | opt, true},
        {"ctrl+option+End: shut-down dialog", code("End"), ctl | opt, true},
        {"ctrl+option+shift+Page_Down: shut down", code("Page_Down"), ctl | opt | sft, true},
        {"cmd+option+tab: GNOME's system controls", code("Tab"), cmd | opt, true},
        {"cmd+option+Escape: the same", code("Escape"), cmd | opt, true},
        {"ctrl+Escape: Xfce's desktop menu", code("Escape"), ctl, true},
        {"cmd+space: Super opens the desktop's search", code("space"), cmd, true},
        {"option+space: the window menu", code("space"), opt, true},
        {"option+F1: the applications menu", code("F1"), opt, true},
        {"option+F2: run a command", code("F2"), opt, true},
        {"option+F3: window menu", code("F3"), opt, true},
        {"F10: menu bar", code("F10"), 0, true},
        {"shift+F10: context menu", code("F10"), sft, false},
        {"cmd+F10", code("F10"), cmd, false},
        {"option+F4 closes a window", code("F4"), opt, false},
        {"cmd+h: Super+H minimises", code("h"), cmd, false},
        {"cmd+m: Super+H minimises", code("m"), cmd, false},
        {"cmd+tab: switcher", code("Tab"), cmd, false},
        {"cmd+q quits an application", code("q"), cmd, false},
        {"cmd+l: location bar", code("l"), cmd, false},
        {"ctrl+option+t: a terminal", code("t"), ctl | opt, false},
        {"cmd+Delete", code("Delete"), cmd, false},
        {"Escape", code("Escape"), 0, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Shortcuts::refused(row.code, row.flags, us), row.refused) << row.what;
}

TEST(Shortcuts, StrokesBeyondTheTableAreJudgedToo) {
    // Super is the shell's, apart from the minimise the table makes.
    EXPECT_TRUE(Shortcuts::refused(key("l", W), us));
    EXPECT_TRUE(Shortcuts::refused(key("s", W), us));
    EXPECT_TRUE(Shortcuts::refused(key("h", W | S), us));
    EXPECT_FALSE(Shortcuts::refused(key("h", W), us));
    // Alt tapped alone focuses a menu bar.
    EXPECT_TRUE(Shortcuts::refused(Stroke{std::nullopt, A}, us));
    EXPECT_FALSE(Shortcuts::refused(Stroke{std::nullopt, S}, us));
    // Keypad keys that break grabs or log out.
    EXPECT_TRUE(Shortcuts::refused(Stroke{75, C | A}, us));
    EXPECT_TRUE(Shortcuts::refused(Stroke{67, C | A}, us));
    EXPECT_TRUE(Shortcuts::refused(Stroke{65, C | A}, us));
}

TEST(Shortcuts, LockIsJudgedOnTheLetterTheLayoutTypes) {
    // Dvorak types l at the US p: both that key and the US l position are refused.
    const auto dvorak = layout({{code("p"), "l"}, {code("l"), "n"}});
    EXPECT_TRUE(Shortcuts::refused(code("p"), ctl | opt, dvorak));
    EXPECT_TRUE(Shortcuts::refused(code("l"), ctl | opt, dvorak));
    EXPECT_FALSE(Shortcuts::refused(code("p"), ctl | opt, us));
    EXPECT_TRUE(Shortcuts::refused(code("l"), ctl | opt, unreadable));
    // Super+H is allowed only where the key types h.
    EXPECT_TRUE(Shortcuts::refused(key("h", W), layout({{code("h"), "d"}})));
}

}  // namespace
}  // namespace corvane
