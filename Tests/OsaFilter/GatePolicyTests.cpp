// The fixed policy as the gate applies it: a gate built with the default
// policy, a delivery that records what reached it.
#include <gtest/gtest.h>

#include "AppleEvents/Flatten.h"
#include "OsaFilter/Builders.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

using namespace testing;

constexpr pid_t child = 4321;

class GatePolicyTest : public ::testing::Test {
  protected:
    // GoogleTest runs this before each test body, so the variable already names this test's own
    // folder by the time make() builds a gate.
    void SetUp() override { setenv("CORVANE_DESK", desk.path().c_str(), 1); }

    // The deliver callback captures this, so a gate must not outlive the fixture. Home is the
    // temporary folder, which is why "~/new.txt" in an event comes back as a file inside dir.
    EventGate make() {
        return EventGate(EventGate::Settings{
            .policy = {},
            .deliver =
                [this](const Descriptor& event, Descriptor&, int32_t, long) {
                    // Records the event id without the class: an aevt/odoc event leaves "odoc".
                    // The id is dereferenced unchecked, so events that reach delivery here must
                    // carry one.
                    delivered.push_back(text(*code(event, Keyword::eventId)));
                    return AEError::noErr;
                },
            .readOnly = false,
            .screenOn = false,
            .closedReads = {},
            .closedWrites = {},
            .closedFiles = {},
            .grantedFolders = {},
            .home = dir.path(),
            .isSandboxed = {},
            .open = {},
            .onWait = {},
            .documentWait = {},
            .runningApplication = {},
        });
    }
    // Sends one request through the gate: two numbers, then the flattened event. An answer of kind
    // 'R' is decoded into the refusal it carries. Any other kind gives nullopt, so nullopt means
    // "not refused" and does not prove that the event was delivered.
    static std::optional<RefusedEvent> ask(EventGate& gate, const Descriptor& event) {
        Bytes body;
        appendNumber(body, 3);
        appendNumber(body, -1);
        const auto flat = flatten(event);
        body.insert(body.end(), flat->begin(), flat->end());
        const auto answer = gate.answer('E', body, child);
        if (answer.first != 'R') return std::nullopt;
        return decodeRefusedEvent(std::string(answer.second.begin(), answer.second.end()));
    }

    TempFolder dir;
    TempFolder desk;
    std::vector<std::string> delivered;
};

// One gate takes all the events in turn, because the message at the end is built from the refusals
// it has gathered.
TEST_F(GatePolicyTest, RefusalsOfTheCatalogueAndTheContentChecks) {
    dir.file("report.pdf");
    dir.file("tool.sh");
    EventGate gate = make();
    const auto open = [&](const char* name) {
        return with(makeEvent("aevt", "odoc", "com.apple.Finder"), "----", makeFileList({dir / name}));
    };
    EXPECT_EQ(ask(gate, open("report.pdf")), std::nullopt);
    EXPECT_EQ(ask(gate, open("tool.sh")), refusedEvent("aevt", "odoc", "com.apple.Finder"));
    EXPECT_EQ(ask(gate, with(makeEvent("core", "crel", "com.apple.systemevents"), "kocl", typeCode("logi"))),
              refusedEvent("core", "crel", "com.apple.systemevents"));
    // The leading space and the capitals in the scheme must not hide the server address from the
    // check.
    EXPECT_EQ(ask(gate, with(makeEvent("GURL", "GURL", "com.apple.Safari"), "----",
                             Descriptor::text(" SMB://nas/x"))),
              refusedEvent("GURL", "GURL", "com.apple.Safari", true));
    EXPECT_EQ(ask(gate, makeOwnEvent("syso", "exec")), refusedEvent("syso", "exec"));
    // Not refused, yet not delivered either: the record below holds just the "odoc" of report.pdf.
    EXPECT_EQ(ask(gate, makeOwnEvent("syso", "dlog")), std::nullopt);
    EXPECT_EQ(delivered, std::vector<std::string>{"odoc"});

    // Three refusals get a sentence of their own, in the order they were asked. The refused
    // opening of tool.sh has none, so it becomes the closing "also" sentence although it came
    // first.
    EXPECT_EQ(
        gate.merged(ScriptAnswer{}).message,
        "The script stopped at \"make new\" of a login item or a folder action. Only the owner can do this. "
        "The script stopped at \"open location\" of a server address. A connection to a server through "
        "Finder shows the owner a login window, so a bot cannot do it. Use ssh with a key, or a share that "
        "is already mounted. The script stopped at \"do shell script\". Use desktop_run for a command. It "
        "also asked for something else that a bot cannot do.");
}

TEST_F(GatePolicyTest, UnnamedRefusalsAloneGetTheGatesOwnMessage) {
    EventGate gate = make();
    EXPECT_TRUE(ask(gate, makeEvent("core", "getd", "com.apple.loginwindow")));
    EXPECT_EQ(gate.merged(ScriptAnswer{}).message,
              "This script asked for something that a bot cannot do, so it stopped.");
}

// The third save repeats the first and adds no second entry. The flag is true for there.txt, which
// exists beforehand, and false for new.txt, which the recording delivery never creates.
TEST_F(GatePolicyTest, SavedFilesOfDeliveredSaveEvents) {
    const std::string there = dir.file("there.txt");
    EventGate gate = make();
    const Descriptor save = makeEvent("core", "save", "com.apple.TextEdit");
    ask(gate, with(save, "kfil", Descriptor::text("~/new.txt")));
    ask(gate, with(save, "kfil", fileURLFor(there)));
    ask(gate, with(save, "kfil", Descriptor::text("~/new.txt")));
    ask(gate, save);  // in place: nothing to record
    const std::vector<SavedFile> expected = {{dir / "new.txt", false}, {there, true}};
    EXPECT_EQ(gate.savedFiles(), expected);
    ScriptAnswer fine;
    fine.ok = true;
    EXPECT_EQ(gate.merged(fine).saved, expected);
    EXPECT_TRUE(gate.merged(fine).ok);
}

}  // namespace
}  // namespace corvane
