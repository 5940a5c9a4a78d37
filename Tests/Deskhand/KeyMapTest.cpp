#include "Deskhand/KeyMap.h"

#include <gtest/gtest.h>

#include "Deskhand/FakesInput.h"
#include "Deskhand/SyntheticEvent.h"

namespace corvane {
namespace {

using testing::FakeKeyLayout;

std::variant<KeyPress, InputFault> pressed(KeyPress press) {
    return press;
}
std::variant<KeyPress, InputFault> failed(InputFault fault) {
    return fault;
}

TEST(KeyMap, TablesHoldEveryName) {
    EXPECT_EQ(KeyMap::codes().size(), 84u);
    EXPECT_EQ(KeyMap::modifierFlags().size(), 9u);
    const std::pair<const char*, int> spotChecks[] = {
        {"a", 0},          {"b", 11},
        {"q", 12},         {"6", 22},
        {"5", 23},         {"equal", 24},
        {"Return", 36},    {"Enter", 36},
        {"KP_Enter", 76},  {"Delete", 117},
        {"BackSpace", 51}, {"Escape", 53},
        {"Tab", 48},       {"space", 49},
        {"F1", 122},       {"F2", 120},
        {"F17", 64},       {"F20", 90},
        {"Page_Up", 116},  {"Up", 126},
        {"grave", 50},     {"bracketright", 30},
    };
    for (const auto& [name, code] : spotChecks) EXPECT_EQ(KeyMap::codes().at(name), code) << name;
}

TEST(KeyMap, FlagsCombineExactLowerCaseNames) {
    EXPECT_EQ(KeyMap::flags(std::nullopt), (std::variant<std::uint64_t, InputFault>{0u}));
    EXPECT_EQ(KeyMap::flags(""), (std::variant<std::uint64_t, InputFault>{0u}));
    EXPECT_EQ(KeyMap::flags("cmd+shift"), (std::variant<std::uint64_t, InputFault>{0x120000u}));
    EXPECT_EQ(KeyMap::flags("+super++option+"), (std::variant<std::uint64_t, InputFault>{0x180000u}));
    EXPECT_EQ(KeyMap::flags("meta+command+ctrl+control+alt"),
              (std::variant<std::uint64_t, InputFault>{0x1C0000u}));
    for (const char* bad : {"Cmd", "cmd+Shift", "hyper", "cmd shift"})
        EXPECT_EQ(KeyMap::flags(bad), (std::variant<std::uint64_t, InputFault>{InputFault::badRequest}))
            << bad;
}

TEST(KeyMap, PressResolvesCombinationsOnAUsLayout) {
    FakeKeyLayout us;
    struct Row {
        const char* keys;
        std::variant<KeyPress, InputFault> expected;
    };
    const Row rows[] = {
        {"cmd+c", pressed({8, commandFlag})},
        {"T", pressed({17, shiftFlag})},
        {"cmd+T", pressed({17, commandFlag | shiftFlag})},
        {"shift+plus", pressed({24, shiftFlag})},
        {"plus", pressed({24, shiftFlag})},
        {"Return", pressed({36, 0})},
        {"ctrl+alt+Delete", pressed({117, controlFlag | optionFlag})},
        {"F2", pressed({120, 0})},
        {"cmd+q", pressed({12, commandFlag})},
        {"shift+q", pressed({12, shiftFlag})},
        {"cmd+shift+1", pressed({18, commandFlag | shiftFlag})},
        {"return", failed(InputFault::badRequest)},
        {"Cmd+c", failed(InputFault::badRequest)},
        {"cmd+", failed(InputFault::badRequest)},  // "cmd" is then the key, and no key is called that
        {"+", failed(InputFault::badRequest)},
        {"", failed(InputFault::badRequest)},
        {"é", failed(InputFault::badRequest)},
        {"É", failed(InputFault::badRequest)},
        {"!", failed(InputFault::badRequest)},
        {"TAB", failed(InputFault::badRequest)},
        {"cmd+shift+q", failed(InputFault::refused)},
        {"cmd+shift+Q", failed(InputFault::refused)},
        {"cmd+Q", failed(InputFault::refused)},  // Q brings its own shift
        {"cmd+option+shift+q", failed(InputFault::refused)},
        {"ctrl+F2", failed(InputFault::refused)},
        {"ctrl+shift+F2", failed(InputFault::refused)},
        {"cmd+ctrl+q", failed(InputFault::refused)},  // locks the screen
        {"ctrl+cmd+option+q", failed(InputFault::refused)},
        {"ctrl+q", pressed({12, controlFlag})},
    };
    for (const Row& row : rows) EXPECT_EQ(KeyMap::press(row.keys, us), row.expected) << row.keys;
}

TEST(KeyMap, LetterShortcutsFollowTheLayout) {
    // A layout that swaps the keys of a and q, as AZERTY does.
    FakeKeyLayout azerty({{0, "q"}, {12, "a"}, {13, "z"}, {6, "w"}});
    EXPECT_EQ(KeyMap::press("cmd+a", azerty), pressed({12, commandFlag}));
    EXPECT_EQ(KeyMap::press("cmd+z", azerty), pressed({13, commandFlag}));
    // The key that types q here is code 0, and it still logs out.
    EXPECT_EQ(KeyMap::press("cmd+shift+q", azerty), failed(InputFault::refused));
    EXPECT_TRUE(KeyMap::logsOut(0, commandFlag | shiftFlag, azerty));
    // US code 12 logs out too, whatever it types in this layout.
    EXPECT_TRUE(KeyMap::logsOut(12, commandFlag | shiftFlag, azerty));
    EXPECT_FALSE(KeyMap::logsOut(0, commandFlag, azerty));
    EXPECT_FALSE(KeyMap::logsOut(0, shiftFlag | optionFlag, azerty));
    // Digits and named keys are never moved.
    EXPECT_EQ(KeyMap::place("1", 18, FakeKeyLayout({{18, "&"}, {0, "1"}})), 18);
    EXPECT_EQ(KeyMap::place("Tab", 48, azerty), 48);
}

TEST(KeyMap, ThePlatformJudgesThePressAsPlaced) {
    // The platform is asked about the placed key with every flag the combination brings, an
    // upper-case letter's shift too, and refuses what it reads as a way out of the session.
    FakeKeyLayout azerty({{0, "q"}, {12, "a"}});
    azerty.platformRefuses = {{12, commandFlag | optionFlag}, {17, optionFlag | shiftFlag}, {109, 0}};
    EXPECT_EQ(KeyMap::press("cmd+option+a", azerty), failed(InputFault::refused));
    EXPECT_EQ(KeyMap::press("cmd+option+q", azerty), pressed({0, commandFlag | optionFlag}));
    EXPECT_EQ(KeyMap::press("option+T", azerty), failed(InputFault::refused));
    EXPECT_EQ(KeyMap::press("F10", azerty), failed(InputFault::refused));
    EXPECT_EQ(KeyMap::press("shift+F10", azerty), pressed({109, shiftFlag}));
    // The lock is command-control with the key that types q, wherever it is.
    EXPECT_TRUE(KeyMap::locks(0, commandFlag | controlFlag, azerty));
    EXPECT_TRUE(KeyMap::locks(12, commandFlag | controlFlag | shiftFlag, azerty));
    EXPECT_FALSE(KeyMap::locks(0, controlFlag, azerty));
    EXPECT_FALSE(KeyMap::locks(13, commandFlag | controlFlag, azerty));
}

TEST(KeyMap, PlaceFallsBackToTheUsCode) {
    FakeKeyLayout unavailable;
    unavailable.unavailable = true;
    EXPECT_EQ(KeyMap::place("a", 0, unavailable), 0);
    EXPECT_EQ(KeyMap::press("cmd+shift+q", unavailable), failed(InputFault::refused));
    // A layout without the letter anywhere keeps the US key; one typing it in upper case finds it.
    EXPECT_EQ(KeyMap::place("a", 0, FakeKeyLayout({{0, "ф"}})), 0);
    EXPECT_EQ(KeyMap::place("a", 0, FakeKeyLayout({{0, "ф"}, {40, "A"}})), 40);
    // With two keys typing the letter, the lowest code wins.
    EXPECT_EQ(KeyMap::place("a", 0, FakeKeyLayout({{0, std::nullopt}, {99, "a"}, {49, "a"}})), 49);
}

}  // namespace
}  // namespace corvane
