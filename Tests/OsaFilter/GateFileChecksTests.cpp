#include <gtest/gtest.h>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/Flatten.h"
#include "FileFixtures.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"

namespace corvane {
namespace {

using namespace testing;

constexpr pid_t child = 4321;

Bytes eventBody(const Descriptor& event, int32_t ticks = -1) {
    Bytes body;
    appendNumber(body, 3);
    appendNumber(body, ticks);
    auto flat = flatten(event);
    body.insert(body.end(), flat->begin(), flat->end());
    return body;
}

Descriptor eventTo(std::string_view bundle, std::string_view cls, std::string_view id, Descriptor direct) {
    Descriptor event = Descriptor::appleEvent(fourCC(cls), fourCC(id), Descriptor::bundleId(bundle));
    event.put(Keyword::directObject, std::move(direct));
    return event;
}

struct ClosedGate {
    std::vector<std::string> delivered;

    EventGate make(std::vector<std::string> reads, std::vector<std::string> writes,
                   std::vector<std::string> files) {
        return EventGate(EventGate::Settings{
            .policy = {},
            .deliver =
                [this](const Descriptor& event, Descriptor&, int32_t, long) {
                    delivered.push_back(text(*code(event, Keyword::eventId)));
                    return AEError::noErr;
                },
            .closedReads = std::move(reads),
            .closedWrites = std::move(writes),
            .closedFiles = std::move(files),
            .grantedFolders = {},
            .home = "/Users/ann",
            .isSandboxed = [](const std::string&) { return false; },
            .open = {},
            .onWait = {},
            .documentWait = {},
            .runningApplication = {},
        });
    }
};

TEST(GateClosedPlaces, RefusesEventsThatReachClosedPlaces) {
    ClosedGate f;
    EventGate gate =
        f.make({"/Users/ann/Private"}, {"/Users/ann/Library/LaunchAgents"}, {"/Users/ann/.zshrc"});

    const auto toFinder = [](Descriptor direct) {
        return eventBody(eventTo("com.apple.finder", "core", "getd", std::move(direct)));
    };
    EXPECT_EQ(gate.answer('E', toFinder(Descriptor::text("~/Public/a.txt")), child).first, 'S');
    EXPECT_EQ(
        gate.answer('E', toFinder(named("file", "x", named("cfol", "Private", property("home")))), child)
            .first,
        'R');
    EXPECT_EQ(f.delivered, std::vector<std::string>{"getd"});
    EXPECT_EQ(
        gate.merged(ScriptAnswer{}).message,
        "This place holds passwords or keys, so I did not open it. To allow it, turn on Secrets on this "
        "computer in the bot's settings.");
}

TEST(GateClosedPlaces, NoWritePlacesHaveTheirOwnMessage) {
    ClosedGate f;
    EventGate gate =
        f.make({"/Users/ann/Private"}, {"/Users/ann/Library/LaunchAgents"}, {"/Users/ann/.zshrc"});
    const auto answer = gate.answer('E',
                                    eventBody(eventTo("com.apple.finder", "core", "save",
                                                      fileURLFor("/Users/ann/Library/LaunchAgents/x.plist"))),
                                    child);
    EXPECT_EQ(answer.first, 'R');
    const auto merged = gate.merged(ScriptAnswer{});
    EXPECT_TRUE(merged.message->starts_with("This place starts programs by itself")) << *merged.message;
    EXPECT_TRUE(f.delivered.empty());

    // A closed file blocks its backups too, and the closed-place message wins over every other.
    EXPECT_EQ(
        gate.answer('E',
                    eventBody(eventTo("com.apple.finder", "core", "getd", Descriptor::text("~/.zshrc.bak"))),
                    child)
            .first,
        'R');
    EXPECT_TRUE(gate.merged(ScriptAnswer{}).message->starts_with("This place holds passwords or keys"));
}

TEST(GateClosedPlaces, EventsToTheScriptsOwnProcessAreNotWalked) {
    ClosedGate f;
    EventGate gate = f.make({"/Users/ann/Private"}, {}, {});
    Descriptor own = Descriptor::appleEvent(fourCC("syso"), fourCC("dlog"), Descriptor::serialNumber(0, 2));
    own.put(Keyword::directObject, Descriptor::text("~/Private/a.txt"));
    EXPECT_EQ(gate.answer('E', eventBody(own), child).first, 'L');
}

}  // namespace
}  // namespace corvane
