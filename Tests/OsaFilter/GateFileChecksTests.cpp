#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/Flatten.h"
#include "FakeDesktop.h"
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
            .workspace = nullptr,
        });
    }
};

// The gate reads each path once per event; the next event reads it again, so
// a link moved into a closed place after one event passed is refused in the next.
TEST(GateClosedPlaces, EachEventLooksAgain) {
    TempTree tree;
    const std::string secrets = tree.folder("Secrets");
    tree.file("Secrets/key.txt");
    tree.link("Open/doc", tree.file("Open/readme.txt"));
    ClosedGate f;
    EventGate gate = f.make({secrets}, {}, {});
    Descriptor paths = Descriptor::list();
    for (const char* name : {"Open/readme.txt", "Open/doc", "Open/doc"})
        paths.append(Descriptor::text(tree.path(name)));
    const Bytes body = eventBody(eventTo("com.example.editor", "core", "getd", paths));
    EXPECT_EQ(gate.answer('E', body, child).first, 'S');
    std::filesystem::remove(tree.path("Open/doc"));
    tree.link("Open/doc", tree.path("Secrets/key.txt"));
    EXPECT_EQ(gate.answer('E', body, child).first, 'R');
}

// The look ends with the decision: an application reading the same path while
// the event is delivered reads it as it is then.
TEST(GateClosedPlaces, TheApplicationReadsAfresh) {
    TempTree tree;
    const std::string doc = tree.link("doc", tree.file("first.txt"));
    const std::string second = tree.file("second.txt");
    std::string readByApp;
    EventGate gate(EventGate::Settings{
        .policy = {},
        .deliver =
            [&](const Descriptor&, Descriptor&, int32_t, long) {
                std::filesystem::remove(doc);
                tree.link("doc", second);
                readByApp = ClosedFiles::realPath(doc);
                return AEError::noErr;
            },
        .closedReads = {tree.folder("Secrets")},
        .closedWrites = {},
        .closedFiles = {},
        .grantedFolders = {},
        .home = "/Users/ann",
        .isSandboxed = [](const std::string&) { return false; },
        .open = {},
        .onWait = {},
        .documentWait = {},
        .runningApplication = {},
        .workspace = nullptr,
    });
    const Bytes body = eventBody(eventTo("com.example.editor", "core", "getd", Descriptor::text(doc)));
    EXPECT_EQ(gate.answer('E', body, child).first, 'S');
    EXPECT_EQ(readByApp, second);
}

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

// A decision keeps every leading part of the paths it reads, so one long name
// costs the square of its length: past what a decision may hold, the event is
// refused instead of having the broker fill the machine's memory.
TEST(GateClosedPlaces, RefusesWhatTakesMoreReadingThanADecisionMay) {
    ClosedGate f;
    EventGate gate = f.make({"/Users/ann/Private"}, {}, {});
    std::string name;
    for (int i = 0; i < 8000; ++i) name += "a:";
    const auto toFinder = [](Descriptor direct) {
        return eventBody(eventTo("com.apple.finder", "core", "getd", std::move(direct)));
    };
    EXPECT_EQ(gate.answer('E', toFinder(named("file", name, property("home"))), child).first, 'R');
    // The next event has a look, and memory, of its own.
    EXPECT_EQ(gate.answer('E', toFinder(Descriptor::text("~/Public/a.txt")), child).first, 'S');
    EXPECT_EQ(f.delivered, std::vector<std::string>{"getd"});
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

namespace corvane {
namespace {

constexpr pid_t script = 4321;
constexpr const char* editorId = "com.example.editor";

// A gate in front of one sandboxed editor, with the Projects folder granted.
struct EditorGate {
    TempTree tree;
    std::string home = tree.folder("Users/ann");
    std::string projects = tree.folder("Users/ann/Projects");
    FakeEditor editor;
    FakeWorkspace workspace;
    std::vector<std::string> calls;  // opens and waits, in order
    struct OpenCall {
        std::vector<std::string> fileURLs;
        double seconds;
    };
    std::vector<OpenCall> opens;
    OSStatus openStatus = 0;
    std::set<std::string> sandboxed = {editorId};

    EditorGate() {
        workspace.running = {{.pid = 500,
                              .bundleId = editorId,
                              .bundleURL = "file:///Applications/Editor.app/",
                              .localizedName = "Editor"}};
    }

    EventGate make(bool readOnly = false, std::vector<std::string> closed = {}) {
        return EventGate(EventGate::Settings{
            .policy = {},
            .deliver = [this](const Descriptor& event, Descriptor& reply, int32_t,
                              long) { return editor.deliver(event, reply); },
            .readOnly = readOnly,
            .screenOn = false,
            .closedReads = std::move(closed),
            .closedWrites = {},
            .closedFiles = {},
            .grantedFolders = {projects},
            .home = home,
            .isSandboxed = [this](const std::string& bundle) { return sandboxed.contains(bundle); },
            .open =
                [this](const std::vector<std::string>& urls, const std::string& bundle, double seconds) {
                    calls.push_back("open " + bundle);
                    opens.push_back({urls, seconds});
                    if (openStatus != 0) return openStatus;
                    return editor.open(urls);
                },
            .onWait =
                [this](const std::optional<std::string>& bundle) { calls.push_back(bundle.value_or("-")); },
            .documentWait = {.seconds = 0.3, .step = 0.01},
            .runningApplication = {},
            .workspace = &workspace,
        });
    }
};

Descriptor editorEvent(std::string_view cls, std::string_view id, Descriptor direct) {
    return eventTo(editorId, cls, id, std::move(direct));
}

TEST(GateHandOver, GivesTheGrantedFolderOncePerProcess) {
    EditorGate g;
    EventGate gate = g.make();
    const std::string index = g.tree.file("Users/ann/Projects/site/index.html");
    const std::string notes = g.tree.file("Users/ann/Projects/notes.txt");
    const Bytes setIndex = eventBody(editorEvent("core", "setd", fileURLFor(index)));

    EXPECT_EQ(gate.answer('E', setIndex, script).first, 'S');
    EXPECT_EQ(g.editor.received, (std::vector<std::string>{"clos", "setd"}));
    EXPECT_EQ(g.editor.handedFolders, std::vector<std::string>{fileURLText(g.projects) + "/"});
    EXPECT_EQ(g.calls, (std::vector<std::string>{editorId, "-", editorId, "-"}));

    gate.answer('E', setIndex, script);
    gate.answer('E', eventBody(editorEvent("core", "setd", Descriptor::text(notes))), script);
    EXPECT_EQ(g.editor.handedFolders.size(), 1u);

    // The editor restarted: a new process has been given nothing yet.
    g.workspace.running[0].pid = 501;
    gate.answer('E', setIndex, script);
    EXPECT_EQ(g.editor.handedFolders.size(), 2u);
    EXPECT_EQ(g.editor.received.back(), "setd");
}

TEST(GateHandOver, GivesNothingWhereItMustNot) {
    EditorGate g;
    const std::string index = g.tree.file("Users/ann/Projects/site/index.html");
    const std::string outside = g.tree.file("Users/ann/Other/x.txt");
    const std::string key = g.tree.file("Users/ann/Projects/keys/a.txt");

    {
        EventGate gate = g.make(/*readOnly=*/true);
        gate.answer('E', eventBody(editorEvent("core", "getd", fileURLFor(index))), script);
    }
    {
        EventGate gate = g.make();
        gate.answer('E', eventBody(editorEvent("core", "setd", fileURLFor(outside))), script);
    }
    {
        g.sandboxed.clear();
        EventGate gate = g.make();
        gate.answer('E', eventBody(editorEvent("core", "setd", fileURLFor(index))), script);
        g.sandboxed = {editorId};
    }
    {
        // Closed for writing only: the event passes the closed-place check, the folder is not given.
        EventGate gate = EventGate(EventGate::Settings{
            .policy = {},
            .deliver = [&](const Descriptor& event, Descriptor& reply, int32_t,
                           long) { return g.editor.deliver(event, reply); },
            .readOnly = false,
            .screenOn = false,
            .closedReads = {},
            .closedWrites = {g.projects + "/keys"},
            .closedFiles = {},
            .grantedFolders = {g.projects},
            .home = g.home,
            .isSandboxed = [](const std::string&) { return true; },
            .open = {},
            .onWait = {},
            .documentWait = {},
            .runningApplication = {},
            .workspace = &g.workspace,
        });
        EXPECT_EQ(gate.answer('E', eventBody(editorEvent("core", "setd", fileURLFor(key))), script).first,
                  'R');
        gate.answer('E', eventBody(editorEvent("core", "setd", fileURLFor(index))), script);
        EXPECT_EQ(g.editor.handedFolders, std::vector<std::string>{fileURLText(g.projects + "/site") + "/"});
    }
}

TEST(GateLaunchOpen, OpensDocumentsForASandboxedEditor) {
    EditorGate g;
    EventGate gate = g.make();
    const std::string plan = g.tree.file("Users/ann/plan.txt");

    const auto answer = gate.answer('E', eventBody(editorEvent("aevt", "odoc", fileURLFor(plan))), script);
    EXPECT_EQ(answer.first, 'S');
    ASSERT_EQ(g.opens.size(), 1u);
    EXPECT_EQ(g.opens[0].fileURLs, std::vector<std::string>{fileURLText(plan)});
    EXPECT_EQ(g.opens[0].seconds, 120.0);
    EXPECT_EQ(g.calls[0], editorId);
    EXPECT_EQ(g.calls[1], "open com.example.editor");
    EXPECT_EQ(g.calls[2], "-");
    // The editor never saw the open event, only the gate's questions.
    EXPECT_EQ(std::count(g.editor.received.begin(), g.editor.received.end(), "odoc"), 0);
    EXPECT_EQ(*number(answer.second, 0), 0);
    auto reply = unflattened(std::span<const uint8_t>(answer.second).subspan(4));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->get(Keyword::directObject),
              makeObjectSpecifier(fourCC("docu"), Descriptor(), KeyForm::name, Descriptor::text("plan.txt")));
    ScriptAnswer fine;
    fine.ok = true;
    EXPECT_TRUE(gate.merged(fine).ok);
}

TEST(GateLaunchOpen, TakesTheEventsTimeoutAndPassesOnFailures) {
    EditorGate g;
    EventGate gate = g.make();
    const std::string plan = g.tree.file("Users/ann/plan.txt");
    g.openStatus = -600;
    const auto answer =
        gate.answer('E', eventBody(editorEvent("aevt", "odoc", fileURLFor(plan)), 600), script);
    EXPECT_EQ(answer, (EventGate::Answer{'S', Bytes{0xFF, 0xFF, 0xFD, 0xA8}}));
    EXPECT_EQ(g.opens.at(0).seconds, 10.0);
    EXPECT_TRUE(g.editor.received.empty());
}

TEST(GateLaunchOpen, DeliversTheOrdinaryWayWhenAnyConditionFails) {
    EditorGate g;
    const std::string plan = g.tree.file("Users/ann/plan.txt");
    const std::string folder = g.tree.folder("Users/ann/Folder");
    const std::string vault = g.tree.file("Users/ann/Vault.rtfd/keys/a.txt");
    Descriptor twoParameters = editorEvent("aevt", "odoc", fileURLFor(plan));
    twoParameters.put(fourCC("srch"), Descriptor::text("find me"));
    Descriptor withFolder = editorEvent("aevt", "odoc", Descriptor::list());
    Descriptor list = Descriptor::list();
    list.append(fileURLFor(plan));
    list.append(fileURLFor(folder));
    withFolder.put(Keyword::directObject, list);

    const std::pair<const char*, Descriptor> rows[] = {
        {"two parameters", twoParameters},
        {"a folder that is no package", withFolder},
        {"a path on the data volume",
         editorEvent("aevt", "odoc", Descriptor::text("/System/Volumes/Data" + plan))},
        {"a package holding a closed place", editorEvent("aevt", "odoc", fileURLFor(g.home + "/Vault.rtfd"))},
        {"an empty list", editorEvent("aevt", "odoc", Descriptor::list())},
        {"a specifier", editorEvent("aevt", "odoc", named("file", "plan.txt"))},
        {"another event", editorEvent("aevt", "pdoc", fileURLFor(plan))},
    };
    for (const auto& [what, event] : rows) {
        g.editor.received.clear();
        EventGate gate = g.make(false, {g.home + "/Vault.rtfd/keys"});
        EXPECT_EQ(gate.answer('E', eventBody(event), script).first, 'S') << what;
        EXPECT_TRUE(g.opens.empty()) << what;
        EXPECT_EQ(g.editor.received.back(), text(*code(event, Keyword::eventId))) << what;
    }

    g.sandboxed.clear();
    EventGate gate = g.make();
    gate.answer('E', eventBody(editorEvent("aevt", "odoc", fileURLFor(plan))), script);
    EXPECT_TRUE(g.opens.empty());
    EXPECT_EQ(g.editor.received.back(), "odoc");
}

TEST(GateLaunchOpen, TheEditorsAnswersAreCheckedLikeAnyOther) {
    // The gate's questions go through its own decision: a policy that refuses
    // them leaves the script with -1743 at once, and the refusal is recorded.
    EditorGate g;
    const std::string plan = g.tree.file("Users/ann/plan.txt");
    EventGate gate(EventGate::Settings{
        .policy = [](const EventTarget&, OSType c,
                     OSType i) { return c == fourCC("core") && i == fourCC("getd"); },
        .deliver = [&](const Descriptor& event, Descriptor& reply, int32_t,
                       long) { return g.editor.deliver(event, reply); },
        .readOnly = false,
        .screenOn = false,
        .closedReads = {},
        .closedWrites = {},
        .closedFiles = {},
        .grantedFolders = {},
        .home = g.home,
        .isSandboxed = [](const std::string&) { return true; },
        .open = [](const std::vector<std::string>&, const std::string&, double) { return 0; },
        .onWait = {},
        .documentWait = {.seconds = 5, .step = 0.01},
        .runningApplication = {},
        .workspace = &g.workspace,
    });
    const auto answer = gate.answer('E', eventBody(editorEvent("aevt", "odoc", fileURLFor(plan))), script);
    EXPECT_EQ(answer, (EventGate::Answer{'S', Bytes{0xFF, 0xFF, 0xF9, 0x31}}));
    EXPECT_EQ(gate.refusedEvents().size(), 1u);
}

}  // namespace
}  // namespace corvane
