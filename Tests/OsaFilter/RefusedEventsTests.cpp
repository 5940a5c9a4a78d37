/*
 * Checks the catalogue of refused events and the message built from the events that stopped a
 * script. RefusedEvents::isRefused looks up a class and id together with an optional bundle id:
 * some pairs are refused everywhere, some for one application, and closed applications refuse them
 * whatever the pair. RefusedEvents::answer takes the refused events in order, gives each a name
 * where it has one, and groups the names by the advice that goes with them. If no event has a name
 * there is no message.
 */
#include <gtest/gtest.h>

#include "OsaFilter/Builders.h"
#include "OsaFilter/RefusedEvents.h"

namespace corvane {
namespace {

using testing::refusedEvent;

// Lets the table use readable four-character codes. A bundle id of nullopt stands for an event
// whose target is not known.
bool isRefused(std::optional<std::string_view> bundleId, std::string_view eventClass,
               std::string_view eventId) {
    return RefusedEvents::isRefused(bundleId, fourCC(eventClass), fourCC(eventId));
}

TEST(RefusedEvents, Catalogue) {
    struct Row {
        std::optional<std::string_view> bundleId;
        const char* eventClass;
        const char* eventId;
        bool refused;
    };
    // Bundle ids match in any letter case, but codes must match exactly: for
    // "COM.APPLE.SYSTEMEVENTS" the pair prcs/incE is refused, while prcs/ince passes for the same
    // application. A pair that belongs to one application is let through for another, as prcs/kprs
    // is for com.apple.textedit, and also when the target is not known.
    const Row rows[] = {
        // Refused for every target, and without one.
        {"com.apple.finder", "aevt", "rest", true},
        {std::nullopt, "aevt", "shut", true},
        {"com.apple.textedit", "sysx", "exec", true},
        {std::nullopt, "syso", "exec", true},
        {std::nullopt, "srct", "run ", true},
        {std::nullopt, "srct", "run", false},  // the blank is part of the code
        {std::nullopt, "faco", "fola", true},
        {std::nullopt, "aevt", "mvol", true},
        // Without a bundle id only the everywhere pairs and open location.
        {std::nullopt, "GURL", "GURL", true},
        {std::nullopt, "aevt", "odoc", false},
        {std::nullopt, "prcs", "kprs", false},
        {std::nullopt, "core", "getd", false},
        // One target, matched in any letter case.
        {"com.apple.systemevents", "prcs", "kprs", true},
        {"COM.APPLE.SYSTEMEVENTS", "prcs", "incE", true},
        {"com.apple.systemevents", "prcs", "ince", false},
        {"com.apple.systemevents", "core", "delo", true},
        {"com.apple.systemevents", "core", "crel", false},  // left to the start-item check
        {"com.apple.textedit", "prcs", "kprs", false},
        {"Com.Apple.Finder", "fndr", "empt", true},
        {"com.apple.finder", "GURL", "GURL", true},
        {"com.apple.finder", "core", "delo", false},
        {"com.apple.Terminal", "core", "dosc", true},
        {"com.googlecode.iterm2", "Itrm", "cflp", true},
        {"com.mitchellh.ghostty", "Ghst", "InTx", true},
        {"com.apple.ScriptEditor2", "core", "save", true},
        {"com.apple.automator", "otto", "exec", true},
        {"com.apple.shortcuts.events", "GURL", "GURL", true},
        {"com.microsoft.Excel", "smXL", "1186", true},
        {"com.microsoft.Word", "misc", "dosc", true},
        {"com.microsoft.Powerpoint", "sPPT", "rVbM", true},
        {"com.microsoft.Powerpoint", "sPPT", "rvbm", false},
        // Terminals may not be given documents or URLs to open.
        {"org.alacritty", "aevt", "odoc", true},
        {"net.kovidgoyal.kitty", "GURL", "GURL", true},
        {"com.github.wez.wezterm", "aevt", "odoc", true},
        {"dev.warp.warp-stable", "aevt", "oapp", false},
        {"org.tabby", "core", "getd", false},
        // Closed applications.
        {"com.apple.loginwindow", "core", "getd", true},
        {CORVANE_DESKTOP_BUNDLE_ID, "aevt", "oapp", true},
        {CORVANE_DESKTOP_BUNDLE_ID ".deskhand", "core", "getd", true},
        {"com.apple.textedit", "core", "getd", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isRefused(row.bundleId, row.eventClass, row.eventId), row.refused)
            << row.bundleId.value_or("(none)") << " " << row.eventClass << "/" << row.eventId;
    // Pins the size of the list that applies to every target, so a pair added or dropped there has
    // to be matched here.
    EXPECT_EQ(RefusedEvents::everywhere().size(), 20u);
}

TEST(RefusedEvents, Closed) {
    EXPECT_TRUE(RefusedEvents::isClosed("com.apple.loginwindow"));
    EXPECT_TRUE(RefusedEvents::isClosed("COM.APPLE.LOGINWINDOW"));
    EXPECT_TRUE(RefusedEvents::isClosed(CORVANE_DESKTOP_BUNDLE_ID));
    // The macro is a string literal, so the suffix is joined to it at compile time.
    EXPECT_TRUE(RefusedEvents::isClosed(CORVANE_DESKTOP_BUNDLE_ID ".deskhand"));
    EXPECT_FALSE(RefusedEvents::isClosed("com.apple.finder"));
    // Closing goes by whole ids, not by prefix: ".deskhand" is listed, another suffix on the same
    // id is not.
    EXPECT_FALSE(RefusedEvents::isClosed(CORVANE_DESKTOP_BUNDLE_ID ".other"));
}

TEST(RefusedEvents, WorkedExampleMessage) {
    // Four events become three parts. The first has advice of its own; "keystroke" and "click"
    // share theirs and are joined into one sentence with "and"; the last has no name and adds only
    // the closing sentence.
    const std::vector<RefusedEvent> events = {
        refusedEvent("sysx", "exec"),
        refusedEvent("prcs", "kprs", "com.apple.systemevents"),
        refusedEvent("prcs", "clic", "com.apple.systemevents"),
        refusedEvent("sWRD", "1149", "com.microsoft.word"),
    };
    EXPECT_EQ(
        RefusedEvents::answer(events),
        "The script stopped at \"do shell script\". Use desktop_run for a command. The script stopped at "
        "\"keystroke\" of System Events and \"click\" of System Events. Use the computer tool for keys and "
        "clicks in another app. It also asked for something else that a bot cannot do.");
}

TEST(RefusedEvents, Messages) {
    // Comes last, and only after at least one named event. With unnamed events alone the answer is
    // nullopt, as the rows for a terminal open, a closed application and an unread record show.
    const std::string unnamed = "It also asked for something else that a bot cannot do.";
    struct Row {
        const char* name;
        std::vector<RefusedEvent> events;
        std::optional<std::string> message;
    };
    // A name appears once however many events lead to it: the three events of "one name per text"
    // give a single "restart". In the row on ways, the first and fourth events share the owner's
    // sentence and the second and third share the one on the script argument. The owner's sentence
    // comes first because its first event did, and it takes in the fourth event as well. The
    // server flag, the last argument of refusedEvent, outranks the pair: sysx/exec would otherwise
    // be named "do shell script".
    const Row rows[] = {
        {"nothing", {}, std::nullopt},
        {"terminal open has no name", {refusedEvent("aevt", "odoc", "org.alacritty")}, std::nullopt},
        {"closed app has no name", {refusedEvent("core", "getd", "com.apple.loginwindow")}, std::nullopt},
        {"unread record has no name", {RefusedEvent::unread()}, std::nullopt},
        {"one name per text",
         {refusedEvent("aevt", "rest"), refusedEvent("fndr", "rest", "com.apple.finder"),
          refusedEvent("aevt", "rrst")},
         "The script stopped at \"restart\". Only the owner can do this."},
        {"three names",
         {refusedEvent("aevt", "rest"), refusedEvent("aevt", "shut"), refusedEvent("aevt", "logo"),
          refusedEvent("fndr", "empt", "COM.APPLE.FINDER")},
         "The script stopped at \"restart\", \"shut down\", \"log out\" and \"empty\" of Finder. Only the "
         "owner can "
         "do this."},
        {"terminal open adds only the last sentence",
         {refusedEvent("core", "dosc", "com.apple.Terminal"),
          refusedEvent("aevt", "odoc", "com.apple.terminal")},
         "The script stopped at a command to Terminal. Use desktop_run for a command. " + unnamed},
        {"named terminals",
         {refusedEvent("Itrm", "sntx", "com.googlecode.iterm2"),
          refusedEvent("Ghst", "NWin", "com.mitchellh.ghostty")},
         "The script stopped at a command to iTerm2 and a command to Ghostty. Use desktop_run for a "
         "command."},
        {"server flag names whatever the pair",
         {refusedEvent("sysx", "exec", std::nullopt, true)},
         "The script stopped at \"open location\" of a server address. A connection to a server through "
         "Finder "
         "shows the owner a login window, so a bot cannot do it. Use ssh with a key, or a share that is "
         "already "
         "mounted."},
        {"ways in order of first appearance",
         {refusedEvent("core", "crel", "com.apple.systemevents"),
          refusedEvent("seds", "cmpl", "com.apple.scripteditor2"), refusedEvent("syso", "dsct"),
          refusedEvent("faco", "enbl")},
         "The script stopped at \"make new\" of a login item or a folder action and \"enable\" of a folder "
         "action. "
         "Only the owner can do this. The script stopped at \"compile\" of Script Editor and \"run script\". "
         "Put the "
         "whole script in the script argument."},
        {"no names outside their app", {refusedEvent("prcs", "kprs", "com.apple.finder")}, std::nullopt},
    };
    // The whole text is compared, so a change to wording, punctuation or the order of sentences
    // has to be made in the table too.
    for (const Row& row : rows) EXPECT_EQ(RefusedEvents::answer(row.events), row.message) << row.name;
}

}  // namespace
}  // namespace corvane
