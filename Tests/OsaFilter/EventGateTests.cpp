/*
 * Drives the gate through its byte interface and checks the answer letter, the recorded refusals
 * and the final message. A request is 'E' with an event or 'Q' with the reply to a local event.
 * The answers are 'R' for refused, 'S' for delivered with status and reply, 'L' for an event
 * handed back to the child to run itself, and 'P' for a reply that may pass. The gate carries
 * state from call to call, namely its refusals and the pending local event, so the order of calls
 * within a test matters. GateFixture supplies the policy and delivery and records what reached
 * them.
 */
#include <gtest/gtest.h>

#include <set>

#include "AppleEvents/Flatten.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"

namespace corvane {
namespace {

constexpr pid_t child = 4321;

// Writes the two numbers, eight bytes in all, and then the flattened event. The unreadable rows in
// the first test break this layout by hand, by being too short or by carrying no usable event.
Bytes eventBody(const Descriptor& event, int32_t sendMode = 3, int32_t ticks = -1) {
    Bytes body;
    appendNumber(body, sendMode);
    appendNumber(body, ticks);
    auto flat = flatten(event);
    body.insert(body.end(), flat->begin(), flat->end());
    return body;
}

Descriptor eventTo(const char* bundle, const char* cls, const char* id) {
    return Descriptor::appleEvent(fourCC(cls), fourCC(id), Descriptor::bundleId(bundle));
}
// Addressed by process serial number instead of bundle id, which marks the event as one for the
// sending process. The gate answers it with 'L' instead of delivering it, and records a refusal of
// it without an application.
Descriptor ownEvent(const char* cls, const char* id) {
    return Descriptor::appleEvent(fourCC(cls), fourCC(id), Descriptor::serialNumber(0, 2));
}

// A gate with a recording delivery; the reply it fills comes from `reply`.
struct GateFixture {
    // Event ids in order of delivery. An empty list at the end of a test proves that nothing was
    // sent on.
    std::vector<std::string> delivered;
    // Each delivery adds two entries: the application's bundle id when the wait begins and an
    // empty value when it ends.
    std::vector<std::optional<std::string>> waits;
    // The reply and the status are read at each delivery, so a test can change them between two
    // calls on the same gate.
    Descriptor reply;
    OSStatus status = 0;
    std::set<std::string> refusedPairs;  // "clasid" the policy refuses

    // The functions given to the gate capture this fixture by pointer, so the fixture must outlive
    // the gate. Each test declares the fixture first, which makes it the last to be destroyed.
    EventGate make(bool readOnly = false, bool screenOn = false) {
        return EventGate(EventGate::Settings{
            .policy = [this](const EventTarget&, OSType c,
                             OSType i) { return refusedPairs.contains(text(c) + text(i)); },
            .deliver =
                [this](const Descriptor& event, Descriptor& out, int32_t, long) {
                    // Noted before the status is returned, so a delivery that fails is counted as
                    // well.
                    delivered.push_back(text(*code(event, Keyword::eventId)));
                    out = reply;
                    return status;
                },
            .readOnly = readOnly,
            .screenOn = screenOn,
            .closedReads = {},
            .closedWrites = {},
            .closedFiles = {},
            .grantedFolders = {},
            .home = "/Users/ann",
            .isSandboxed = {},
            .open = {},
            .onWait = [this](const std::optional<std::string>& b) { waits.push_back(b); },
            .documentWait = {},
            .runningApplication = {},
        });
    }
};

std::string kindOf(const EventGate::Answer& a) {
    return std::string(1, static_cast<char>(a.first));
}

std::string merged(EventGate& gate) {
    return gate.merged(ScriptAnswer{}).message.value_or("<none>");
}

TEST(EventGate, UnreadableRequestsAreRefusedAsUnread) {
    GateFixture f;
    EventGate gate = f.make();
    // Has an address and an id and flattens properly, so the only thing wrong with it is the
    // missing class.
    Descriptor noClass = Descriptor::bareEvent();
    noClass.putAttribute(Keyword::address, Descriptor::bundleId("x"));
    noClass.putAttribute(Keyword::eventId, Descriptor::code(DescType::type, fourCC("getd")));
    const Bytes rows[] = {
        Bytes{0, 0, 0},                      // shorter than the two numbers
        Bytes{0, 0, 0, 3, 0, 0, 0, 0},       // no event at all
        Bytes{0, 0, 0, 3, 0, 0, 0, 0, 'x'},  // an event that does not rebuild
        eventBody(noClass),                  // no class
    };
    for (const Bytes& body : rows) {
        auto a = gate.answer('E', body, child);
        EXPECT_EQ(kindOf(a), "R");
        EXPECT_EQ(decodeRefusedEvent(std::string(a.second.begin(), a.second.end())), RefusedEvent::unread());
    }
    // A request letter the gate does not know is refused as well, whatever its body holds.
    EXPECT_EQ(kindOf(gate.answer('Z', Bytes{}, child)), "R");
    // Five requests were refused, the four rows and 'Z', yet one record remains, because equal
    // refusals are kept once.
    EXPECT_EQ(gate.refusedEvents(), std::vector<RefusedEvent>{RefusedEvent::unread()});
    EXPECT_TRUE(f.delivered.empty());
}

TEST(EventGate, PolicyRefusalsAreRecordedOnce) {
    GateFixture f;
    f.refusedPairs = {"sysoexec"};
    EventGate gate = f.make();
    const Bytes body = eventBody(ownEvent("syso", "exec"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(kindOf(gate.answer('E', body, child)), "R");
    EXPECT_EQ(gate.refusedEvents(), (std::vector<RefusedEvent>{{std::nullopt, "syso", "exec", false}}));

    ScriptAnswer childAnswer;
    // The child claims success with a result. One refusal in the gate is enough to override that:
    // ok becomes false and the result is dropped.
    childAnswer.ok = true;
    childAnswer.result = "1";
    auto merged = gate.merged(childAnswer);
    EXPECT_FALSE(merged.ok);
    EXPECT_EQ(merged.result, std::nullopt);
    EXPECT_EQ(merged.code, "refused");
    EXPECT_EQ(merged.refused.size(), 1u);
    EXPECT_EQ(merged.message, "The script stopped at \"do shell script\". Use desktop_run for a command.");
}

TEST(EventGate, ReadOnlyAndScreen) {
    GateFixture f;
    // In read-only mode the same application may be read but not changed: getd is delivered and
    // setd is refused.
    EventGate gate = f.make(/*readOnly=*/true, /*screenOn=*/false);
    EXPECT_EQ(kindOf(gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "getd")), child)), "S");
    EXPECT_EQ(kindOf(gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "setd")), child)), "R");
    // An own-process event outside the read-only tables is refused, not handed back.
    EXPECT_EQ(kindOf(gate.answer('E', eventBody(ownEvent("syso", "dlog")), child)), "R");
    EXPECT_EQ(kindOf(gate.answer('E', eventBody(ownEvent("misc", "curd")), child)), "L");
    EXPECT_EQ(merged(gate), "A read-only script cannot change the app. Run it again without read_only.");

    // Any event to System Events, whatever it is, without the screen option.
    GateFixture g;
    // The event is a getd, which the read-only gate above delivered to another application, so
    // here the target alone causes the refusal. The bundle id is written in mixed case to show
    // that case does not matter.
    EventGate screenGate = g.make(true, false);
    EXPECT_EQ(
        kindOf(screenGate.answer('E', eventBody(eventTo("com.apple.SystemEvents", "core", "getd")), child)),
        "R");
    EXPECT_EQ(merged(screenGate),
              "A read-only script cannot read other apps through System Events, because the option Screen is "
              "not on "
              "for this bot on this computer. Run it again without read_only.");
    GateFixture h;
    EventGate screenOn = h.make(true, true);
    EXPECT_EQ(
        kindOf(screenOn.answer('E', eventBody(eventTo("com.apple.systemevents", "core", "getd")), child)),
        "S");
}

// The read-only refusal happens first, but its advice to run again without read_only would not
// help with the shell command. The message therefore opens with the command, and the earlier
// refusal shrinks to the closing sentence.
TEST(EventGate, ReadOnlyMessageGivesWayToAnyOtherRefusal) {
    GateFixture f;
    f.refusedPairs = {"sysoexec"};
    EventGate gate = f.make(true, false);
    gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "setd")), child);
    gate.answer('E', eventBody(ownEvent("syso", "exec")), child);
    EXPECT_EQ(merged(gate),
              "The script stopped at \"do shell script\". Use desktop_run for a command. It also asked for "
              "something else that a bot cannot do.");
}

TEST(EventGate, OwnProcessEventsAndTheReplyCheck) {
    GateFixture f;
    EventGate gate = f.make();
    EXPECT_EQ(kindOf(gate.answer('E', eventBody(ownEvent("misc", "curd")), child)), "L");
    // The first byte says whether the child could flatten the reply; 1 means that the flattened
    // reply follows.
    Bytes passing = {1};
    auto flat = flatten(Descriptor::integer(1));
    passing.insert(passing.end(), flat->begin(), flat->end());
    EXPECT_EQ(kindOf(gate.answer('Q', passing, child)), "P");

    // A reply carrying a compiled script is refused under the local event's record.
    gate.answer('E', eventBody(ownEvent("syso", "load")), child);
    // The gate recognises a compiled script by these leading bytes, so the rest need not be a
    // complete descriptor.
    Bytes compiled = {1, 'F', 'a', 's', 'd', 'U', 'A', 'S'};
    EXPECT_EQ(kindOf(gate.answer('Q', compiled, child)), "R");
    // No pending local event: the unread record; a reply that did not flatten refuses too.
    EXPECT_EQ(kindOf(gate.answer('Q', Bytes{0}, child)), "R");
    // The first refused reply used up the pending load event. The second had none to be recorded
    // under, which is why the list ends with the unread record.
    EXPECT_EQ(gate.refusedEvents(),
              (std::vector<RefusedEvent>{{std::nullopt, "syso", "load", false}, RefusedEvent::unread()}));
    EXPECT_TRUE(f.delivered.empty());
}

TEST(EventGate, DeliveryAndItsReply) {
    GateFixture f;
    EventGate gate = f.make();
    auto a = gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "getd")), child);
    EXPECT_EQ(kindOf(a), "S");
    EXPECT_EQ(a.second, (Bytes{0, 0, 0, 0}));  // status 0 and a null reply
    EXPECT_EQ(f.delivered, std::vector<std::string>{"getd"});
    EXPECT_EQ(f.waits, (std::vector<std::optional<std::string>>{"com.apple.finder", std::nullopt}));

    Descriptor reply = Descriptor::record();
    reply.put(Keyword::directObject, Descriptor::text("x"));
    f.reply = reply;
    a = gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "getd")), child);
    ASSERT_EQ(kindOf(a), "S");
    // Skips the four bytes of the status; the rest must rebuild to exactly the reply that delivery
    // gave.
    EXPECT_EQ(*unflattened(std::span(a.second).subspan(4)), reply);

    // A failed delivery passes its status on, with whatever came back.
    f.status = -1712;
    f.reply = Descriptor(DescType::script, std::string_view("FasdUAS"));
    a = gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "getd")), child);
    EXPECT_EQ(kindOf(a), "S");
    EXPECT_EQ(number(a.second, 0), -1712);

    // A delivered event whose reply holds a compiled script is refused and recorded.
    f.status = 0;
    a = gate.answer('E', eventBody(eventTo("com.apple.finder", "core", "getd")), child);
    EXPECT_EQ(kindOf(a), "R");
    EXPECT_EQ(gate.refusedEvents(), (std::vector<RefusedEvent>{{"com.apple.finder", "core", "getd", false}}));
    // The refused call counts too: a reply can be examined only after the application has handled
    // the event, so this refusal withholds the answer but does not undo the event.
    EXPECT_EQ(f.delivered.size(), 4u);
}

TEST(EventGate, MergedKeepsTheChildsAnswerWithoutRefusals) {
    GateFixture f;
    EventGate gate = f.make();
    ScriptAnswer childAnswer;
    childAnswer.ok = true;
    childAnswer.result = "done";
    // With no refusals recorded, the child's answer comes back unchanged in every field.
    EXPECT_EQ(gate.merged(childAnswer), childAnswer);

    // The child's own refusals come first, then the gate's that it lacks.
    f.refusedPairs = {"sysoexec", "sysodsct"};
    gate.answer('E', eventBody(ownEvent("syso", "exec")), child);
    gate.answer('E', eventBody(ownEvent("syso", "dsct")), child);
    // The child lists dsct, which the gate has recorded too, and an event the gate never saw.
    // Merging the gate's exec and dsct into this list adds only exec, at the end.
    childAnswer.refused = {{std::nullopt, "syso", "dsct", false}, {"x", "a", "b", false}};
    auto merged = gate.merged(childAnswer);
    EXPECT_EQ(merged.refused, (std::vector<RefusedEvent>{{std::nullopt, "syso", "dsct", false},
                                                         {"x", "a", "b", false},
                                                         {std::nullopt, "syso", "exec", false}}));

    // Takes no answer from the child, so the refusals it reports are just the gate's own two, exec
    // and dsct, without the child's extra one.
    auto late = gate.timedOut();
    EXPECT_EQ(late.code, "result_unknown");
    EXPECT_EQ(late.message, "The script did not finish in time. Some of its work may be done.");
    EXPECT_EQ(late.refused.size(), 2u);
}

}  // namespace
}  // namespace corvane
