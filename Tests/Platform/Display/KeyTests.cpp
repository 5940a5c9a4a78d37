#include <gtest/gtest.h>

#include <set>

#include "Deskhand/KeyMap.h"
#include "Platform/Display/InputLedger.h"
#include "Platform/Display/InputTap.h"
#include "Platform/Display/KeyPositions.h"
#include "Platform/Display/Keysyms.h"
#include "Platform/Display/WindowList.h"

#include <X11/extensions/XInput2.h>

namespace corvane {
namespace {

TEST(KeyPositions, EveryNamedKeyAndModifierHasOnePositionOfItsOwn) {
    std::set<std::string_view> names;
    std::set<int> evdev;
    std::vector<std::uint16_t> codes;
    for (const auto& [name, code] : KeyMap::codes()) codes.push_back(code);
    for (std::uint16_t modifier : {KeyPositions::commandKey, KeyPositions::shiftKey, KeyPositions::optionKey,
                                   KeyPositions::controlKey})
        codes.push_back(modifier);
    std::set<std::uint16_t> distinct(codes.begin(), codes.end());
    for (std::uint16_t code : distinct) {
        auto place = KeyPositions::position(code);
        ASSERT_TRUE(place) << code;
        EXPECT_TRUE(names.insert(place->name).second) << place->name;
        EXPECT_TRUE(evdev.insert(place->evdevKeyCode).second) << code;
    }
}

TEST(KeyPositions, PositionsNotCharacters) {
    struct Row {
        std::uint16_t code;
        std::string_view name;
        int evdev;
    };
    // The US letters' keys by place: a, q, z and y sit where they sit on a US keyboard.
    for (const Row& row : std::vector<Row>{{0, "AC01", 38},
                                           {12, "AD01", 24},
                                           {6, "AB01", 52},
                                           {16, "AD06", 29},
                                           {36, "RTRN", 36},
                                           {55, "LWIN", 133},
                                           {120, "FK02", 68},
                                           {126, "UP", 111}}) {
        auto place = KeyPositions::position(row.code);
        ASSERT_TRUE(place) << row.code;
        EXPECT_EQ(place->name, row.name);
        EXPECT_EQ(place->evdevKeyCode, row.evdev);
    }
    EXPECT_FALSE(KeyPositions::position(63));  // fn has no X key
    EXPECT_FALSE(KeyPositions::position(500));
    // Without a display the evdev codes stand in.
    EXPECT_EQ(KeyPositions::keyCodes(nullptr)[0], 38);
}

TEST(Keysyms, CharactersAndKeysymsBothWays) {
    EXPECT_EQ(Keysyms::forCharacter(U'a'), 0x61u);
    EXPECT_EQ(Keysyms::forCharacter(U'é'), 0xE9u);
    EXPECT_EQ(Keysyms::forCharacter(U'€'), 0x10020ACu);
    EXPECT_EQ(Keysyms::forCharacter(U'\n'), 0xFF0Du);  // Return
    EXPECT_EQ(Keysyms::forCharacter(U'\t'), 0xFF09u);
    EXPECT_FALSE(Keysyms::forCharacter(U'\x01'));
    EXPECT_FALSE(Keysyms::forCharacter(0xD800));
    EXPECT_EQ(Keysyms::character(0x61), "a");
    EXPECT_EQ(Keysyms::character(0xE9), "é");
    EXPECT_EQ(Keysyms::character(0x1000439), "й");
    EXPECT_EQ(Keysyms::character(0x101F600), "😀");
    EXPECT_FALSE(Keysyms::character(0xFFE1));  // Shift_L types nothing
}

TEST(WindowIdentity, ApplicationIdInOrderOfPreference) {
    using O = std::optional<std::string>;
    struct Row {
        O gtk, desktop, instance, klass;
        O expected;
    };
    const std::vector<Row> rows = {
        {"org.gnome.World.Secrets", "x.desktop", "a", "B", "org.gnome.world.secrets"},
        {std::nullopt, "/usr/share/applications/org.keepassxc.KeePassXC.desktop", "keepassxc", "KeePassXC",
         "org.keepassxc.keepassxc"},
        {std::nullopt, "com.bitwarden.desktop", std::nullopt, std::nullopt, "com.bitwarden"},
        {"", "", "keepassxc", "Org.KeePassXC.KeePassXC", "org.keepassxc.keepassxc"},
        {std::nullopt, std::nullopt, "xterm", std::nullopt, "xterm"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(X11::applicationId(row.gtk, row.desktop, row.instance, row.klass), row.expected);
}

TEST(InputLedger, EachOwnPressAndMoveIsMatchedOnce) {
    InputLedger ledger;
    using Kind = InputLedger::Kind;
    ledger.posted(Kind::key, 38);
    ledger.posted(Kind::button, 1);
    ledger.posted(Kind::motion, 0, InputLedger::Point{10, 20});
    ledger.posted(Kind::motion, 0, InputLedger::Point{30, 40});
    EXPECT_FALSE(ledger.heard(Kind::key, 39)) << "another key is someone else's";
    EXPECT_TRUE(ledger.heard(Kind::key, 38));
    EXPECT_FALSE(ledger.heard(Kind::key, 38)) << "the same press twice: the second is someone else's";
    EXPECT_FALSE(ledger.heard(Kind::button, 3));
    EXPECT_TRUE(ledger.heard(Kind::button, 1));
    EXPECT_FALSE(ledger.heard(Kind::motion, 0, InputLedger::Point{11, 20}));
    EXPECT_TRUE(ledger.heard(Kind::motion, 0, InputLedger::Point{30, 40}));
    EXPECT_TRUE(ledger.heard(Kind::motion, 0, std::nullopt)) << "a move that does not say where";
    EXPECT_FALSE(ledger.heard(Kind::motion, 0, std::nullopt));
    EXPECT_TRUE(ledger.ownPosition({30, 40}));
    EXPECT_FALSE(ledger.ownPosition({10, 20})) << "only where the last move went";
}

TEST(InputTap, RawEventsAsThePlatformsTypes) {
    EXPECT_EQ(X11InputTap::platformType(XI_RawKeyPress, 38, false), 10u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawKeyPress, 50, true), 12u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawButtonPress, 1, false), 1u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawButtonPress, 3, false), 3u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawButtonPress, 2, false), 25u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawButtonPress, 5, false), 22u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawMotion, 0, false), 5u);
    EXPECT_EQ(X11InputTap::platformType(XI_RawKeyRelease, 38, false), 0u);
}

}  // namespace
}  // namespace corvane
