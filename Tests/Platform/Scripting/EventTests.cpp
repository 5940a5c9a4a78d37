/*
 * Checks the Apple events a script sends: their codes, target addresses, parameters, timeouts and
 * modes, and how replies and send failures come back into the script. The harness's recorder
 * stands in as the send function: it keeps the events it is given, and a test may set its `answer`
 * to fill the reply and choose the status. Expected parameters are built by hand with `prop` and
 * `elem` and compared whole with what was recorded. Most tests therefore run a script first,
 * assert the number of events, and then index into the list.
 */
#include <gtest/gtest.h>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Errors.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::Harness;
using Testing::replyWith;
using Testing::replyWithError;

// Builds "property `code` of `from`". The default null descriptor stands for the root, which is
// the application the event is addressed to, so `prop("desk")` is the desktop of the target
// itself.
Descriptor prop(std::string_view code, Descriptor from = Descriptor()) {
    return makeObjectSpecifier(fourCC("prop"), std::move(from), KeyForm::property,
                               Descriptor::code(DescType::type, fourCC(code)));
}
// Builds "element of class `cls` in `from`". The form says how the key is read: a number for an
// index, text for a name, a comparison for a test, a pair of bounds for a range. The two must
// match, since the specifier carries both.
Descriptor elem(std::string_view cls, Descriptor from, OSType form, Descriptor key) {
    return makeObjectSpecifier(fourCC(cls), std::move(from), form, std::move(key));
}

// The mode expected of a command sent without any `ignoring` block around it.
constexpr int32_t waitMode = SendMode::waitReply | SendMode::canInteract;

TEST(Events, ImplicitGetOfAReferenceHasTheExactShape) {
    Harness h;
    ASSERT_TRUE(h.run("tell application \"Finder\" to get name of item 1 of desktop"));
    // The count is asserted before `events[0]` is bound, because indexing an empty list is
    // undefined.
    ASSERT_EQ(h.recorder.events.size(), 1u);
    const auto& e = h.recorder.events[0];
    EXPECT_EQ(e.code(), "coregetd");
    EXPECT_EQ(e.address(), "bund:com.apple.finder");
    EXPECT_EQ(e.mode, waitMode);
    // With no timeout block the event carries -1, the Apple event value for the default timeout,
    // not a number of ticks.
    EXPECT_EQ(e.timeout, -1);
    // A return id of -1 asks the Apple Event Manager to pick one, and transaction 0 means the
    // event belongs to no transaction.
    EXPECT_EQ(*dataAs<int16_t>(*e.event.attribute(Keyword::returnId)), -1);
    EXPECT_EQ(*dataAs<int32_t>(*e.event.attribute(Keyword::transactionId)), 0);
    // The count covers parameters and not attributes, so it is 1 here although the return and
    // transaction ids are also present.
    EXPECT_EQ(*e.event.count(), 1);
    // Read from the inside out: the desktop of the application, item 1 of it, the name of that
    // item. The container chain ends in a null descriptor because Finder is already named by the
    // address.
    EXPECT_EQ(*e.parameter("----"),
              prop("pnam", elem("cobj", prop("desk"), KeyForm::index, Descriptor::integer(1))));
}

TEST(Events, CommandsSendTheirParameters) {
    Harness h;
    ASSERT_TRUE(
        h.run("tell application \"Finder\" to make new folder at desktop with properties {name:\"New\"}"));
    ASSERT_EQ(h.recorder.events.size(), 1u);
    const auto& e = h.recorder.events[0];
    EXPECT_EQ(e.code(), "corecrel");
    // `make` has no direct parameter: the class goes under `kocl`, the place under `insh` and the
    // initial properties under `prdt`.
    EXPECT_EQ(e.parameter("----"), nullptr);
    EXPECT_EQ(*e.parameter("kocl"), Descriptor::code(DescType::type, fourCC("cfol")));
    EXPECT_EQ(*e.parameter("insh"), prop("desk"));
    // The label `name` is a term of the language, so it travels as the code `pnam` and not as a
    // label of the script's own.
    Descriptor props = Descriptor::record();
    props.put(fourCC("pnam"), Descriptor::text("New"));
    EXPECT_EQ(*e.parameter("prdt"), props);

    Harness se;
    ASSERT_TRUE(
        se.run("tell application \"System Events\" to tell process \"TextEdit\" to keystroke \"s\" using "
               "{command down, shift down}"));
    ASSERT_EQ(se.recorder.events.size(), 1u);
    const auto& k = se.recorder.events[0];
    EXPECT_EQ(k.code(), "prcskprs");
    EXPECT_EQ(k.address(), "bund:com.apple.systemevents");
    // The enclosing `tell process` does not displace the direct parameter: the command has its
    // own, the text to type.
    EXPECT_EQ(*k.parameter("----"), Descriptor::text("s"));
    // Modifiers written as a list travel as a list of enumerated codes, in the order of the
    // source.
    Descriptor mods = Descriptor::list();
    mods.append(Descriptor::code(DescType::enumerated, fourCC("Kcmd")));
    mods.append(Descriptor::code(DescType::enumerated, fourCC("Ksft")));
    EXPECT_EQ(*k.parameter("faal"), mods);

    // Inside `tell <object>`, a command without a direct parameter acts on the object.
    Harness w;
    ASSERT_TRUE(w.run("tell application \"Finder\" to tell window 1 to close"));
    ASSERT_EQ(w.recorder.events.size(), 1u);
    EXPECT_EQ(w.recorder.events[0].code(), "coreclos");
    EXPECT_EQ(*w.recorder.events[0].parameter("----"),
              elem("cwin", Descriptor(), KeyForm::index, Descriptor::integer(1)));
}

TEST(Events, TestsRangesAndFilesTravelAsSpecifiers) {
    Harness h;
    ASSERT_TRUE(
        h.run("tell application \"Finder\"\n"
              "delete (every item of folder \"Old\" of home whose name ends with \".tmp\")\n"
              "duplicate items 1 thru 2 of desktop to POSIX file \"/tmp/out\"\n"
              "open alias \"Macintosh HD:Users:ann:a.txt\"\n"
              "end tell"));
    // One event for each of the three commands. The filter and the range are sent unresolved, with
    // no earlier event asking which items match.
    ASSERT_EQ(h.recorder.events.size(), 3u);
    // The container of the filtered items: the folder found by name inside the home property of
    // the application.
    const Descriptor folder = elem("cfol", prop("home"), KeyForm::name, Descriptor::text("Old"));
    // `its name` inside the filter becomes the name of the object being examined, a placeholder
    // that the application fills with one candidate after another while it tests them.
    const Descriptor test = makeComparison(
        fourCC("ends"), prop("pnam", Descriptor(DescType::objectBeingExamined, std::string_view{})),
        Descriptor::text(".tmp"));
    EXPECT_EQ(h.recorder.events[0].code(), "coredelo");
    EXPECT_EQ(*h.recorder.events[0].parameter("----"), elem("cobj", folder, KeyForm::test, test));

    // The ends of a range are given relative to the container the range is taken from, so they use
    // the current-container placeholder and do not repeat the desktop.
    auto bound = [](int n) {
        return elem("cobj", Descriptor(DescType::currentContainer, std::string_view{}), KeyForm::index,
                    Descriptor::integer(n));
    };
    EXPECT_EQ(h.recorder.events[1].code(), "coreclon");
    EXPECT_EQ(*h.recorder.events[1].parameter("----"),
              elem("cobj", prop("desk"), KeyForm::range, makeRange(bound(1), bound(2))));
    // `POSIX file` takes a slash path and is sent as a file URL.
    EXPECT_EQ(*h.recorder.events[1].parameter("insh"), fileURLFor("/tmp/out"));
    EXPECT_EQ(h.recorder.events[2].code(), "aevtodoc");
    // The colon path starts with the name of the disk. The expected slash path drops that part:
    // `Macintosh HD:Users:ann:a.txt` gives `/Users/ann/a.txt`.
    EXPECT_EQ(*h.recorder.events[2].parameter("----"),
              makeFileReference(DescType::alias, "/Users/ann/a.txt"));
}

TEST(Events, RelativeReferencesTravelAsSpecifiers) {
    Harness h;
    auto r = h.run(
        "tell application \"TextEdit\"\nget paragraph after paragraph 1 of document 1\n"
        "return a reference to word before paragraph 2 of document 1\nend tell");
    ASSERT_TRUE(r);
    // Two relative references are written but one event is sent: `get` asks the application, while
    // `a reference to` builds the value without asking.
    ASSERT_EQ(h.recorder.events.size(), 1u);
    // The anchor, paragraph 1 of document 1. A relative specifier uses it as its container, and
    // the key says on which side of it to look.
    const Descriptor first = elem("cpar", elem("docu", Descriptor(), KeyForm::index, Descriptor::integer(1)),
                                  KeyForm::index, Descriptor::integer(1));
    EXPECT_EQ(*h.recorder.events[0].parameter("----"),
              elem("cpar", first, KeyForm::relativePosition,
                   Descriptor::code(DescType::enumerated, fourCC("next"))));
    // The reference that was not fetched is still displayed in full, down to the application it
    // belongs to.
    EXPECT_EQ(h.show(r.value()), "word before paragraph 2 of document 1 of application \"TextEdit\"");
}

TEST(Events, AnApplicationByIdGoesByItsInstalledName) {
    Services services = Harness::runningServices();
    // The lookup knows one id. TextEdit is shown by name although this function returns nothing
    // for it, so its name has another source; an id that has none stays in the `application id`
    // form.
    services.applicationNamed = [](std::string_view id) -> std::optional<std::string> {
        if (id == "com.example.pad") return "Pad";
        return std::nullopt;
    };
    Harness h(std::move(services));
    const std::pair<std::string, std::string> cases[] = {
        {"application id \"com.example.pad\"", "application \"Pad\""},
        {"application id \"com.apple.TextEdit\"", "application \"TextEdit\""},
        {"application id \"com.example.gone\"", "application id \"com.example.gone\""},
    };
    for (const auto& [source, shown] : cases) {
        auto r = h.run(source);
        ASSERT_TRUE(r) << source;
        EXPECT_EQ(h.show(r.value()), shown) << source;
    }
}

TEST(Events, ItIsAPropertyTestsThePropertyItself) {
    const Descriptor examined(DescType::objectBeingExamined, std::string_view{});
    const Descriptor frontmostIsTrue =
        makeComparison(fourCC("=   "), prop("pisf", examined), Descriptor::boolean(true));
    // A logical NOT takes its operands as a list, even though there is a single one.
    Descriptor negated = Descriptor::list();
    negated.append(frontmostIsTrue);
    const struct {
        const char* test;
        Descriptor expected;
    } rows[] = {
        {"it is frontmost", frontmostIsTrue},
        {"frontmost is it", frontmostIsTrue},
        {"it is not frontmost", makeLogical(fourCC("NOT "), negated)},
        // A value is no property: the element itself is compared with it.
        {"it is \"Finder\"", makeComparison(fourCC("=   "), examined, Descriptor::text("Finder"))},
    };
    for (const auto& row : rows) {
        Harness h;
        ASSERT_TRUE(
            h.run(std::string("tell application \"System Events\" to get first process where ") + row.test))
            << row.test;
        // An ASSERT inside the loop leaves the whole test, so the rows after a failing one are not
        // run.
        ASSERT_EQ(h.recorder.events.size(), 1u) << row.test;
        // Checked for null below before it is used, since a missing parameter is reported as a
        // null pointer.
        const Descriptor* direct = h.recorder.events[0].parameter("----");
        ASSERT_NE(direct, nullptr);
        // The direct parameter picks the first of the matching processes. Its container is the
        // filtered set, which is where the comparison sits, so one level is taken off before
        // comparing.
        const Descriptor* tested = direct->find(SpecifierKey::from);
        ASSERT_NE(tested, nullptr);
        EXPECT_EQ(*tested, elem("prcs", Descriptor(), KeyForm::test, row.expected)) << row.test;
    }
}

TEST(Events, AReferenceIsGotWithoutAskingAndAnAnswerIsMadeTheTypeAsked) {
    Harness h;
    auto r = h.run("tell application \"TextEdit\" to get a reference to every window");
    ASSERT_TRUE(r) << r.error().message;
    // Even an explicit `get` sends nothing when what it gets is a reference.
    EXPECT_TRUE(h.recorder.events.empty());
    EXPECT_EQ(h.show(r.value()), "every window of application \"TextEdit\"");

    // System Events answers a list however it is asked; `as string` still gives one text.
    Harness s;
    // Returning 0 reports that the send succeeded; the answer itself goes into `reply`. This one
    // ignores the type it was asked for.
    s.recorder.answer = [](const Descriptor&, Descriptor& reply) -> int16_t {
        Descriptor names = Descriptor::list();
        names.append(Descriptor::text("Finder"));
        names.append(Descriptor::text("TextEdit"));
        reply = replyWith(names);
        return 0;
    };
    auto joined = s.run(
        "set text item delimiters to \"/\"\n"
        "tell application \"System Events\" to (name of every application process) as string");
    ASSERT_TRUE(joined) << joined.error().message;
    // The list in the reply is made into text by the script, with the delimiter set on its first
    // line: `Finder`, `/`, `TextEdit`.
    EXPECT_EQ(stringValue(joined.value()), "Finder/TextEdit");
    ASSERT_EQ(s.recorder.events.size(), 1u);
    // The coercion is also put to the application, as a requested type. So `as string` acts twice:
    // once as a request in the event, once on whatever comes back.
    EXPECT_EQ(*s.recorder.events[0].parameter("rtyp"), Descriptor::code(DescType::type, fourCC("TEXT")));
}

TEST(Events, TimeoutAndIgnoringResponsesSetTicksAndMode) {
    Harness h;
    ASSERT_TRUE(
        h.run("with timeout of 10 seconds\n"
              "  tell application \"Finder\" to get name\n"
              "end timeout\n"
              "ignoring application responses\n"
              "  tell application \"Finder\" to quit\n"
              "end ignoring\n"
              "tell application \"Finder\" to get version"));
    ASSERT_EQ(h.recorder.events.size(), 3u);
    // Timeouts are sent in ticks of a sixtieth of a second: 10 seconds times 60 is 600.
    EXPECT_EQ(h.recorder.events[0].timeout, 600);
    EXPECT_EQ(h.recorder.events[0].mode, waitMode);
    EXPECT_EQ(h.recorder.events[1].code(), "aevtquit");
    // Ignoring responses changes the reply part of the mode and leaves the interaction flag as it
    // was.
    EXPECT_EQ(h.recorder.events[1].mode, SendMode::noReply | SendMode::canInteract);
    EXPECT_EQ(h.recorder.events[1].timeout, -1);
    // Both blocks have ended by now, so the third event must be back at the default timeout and
    // must wait for its reply again.
    EXPECT_EQ(h.recorder.events[2].timeout, -1);
    EXPECT_EQ(h.recorder.events[2].mode, waitMode);
}

TEST(Events, OwnProcessEventsUseTheCurrentProcessSerialNumber) {
    Harness h;
    // Four commands and four events. The first three have no application as their target, and
    // `tell me` counts as the script itself.
    ASSERT_TRUE(
        h.run("current date\ntell me to beep\ndisplay dialog \"x\"\ntell application \"Finder\" to display "
              "dialog \"y\""));
    ASSERT_EQ(h.recorder.events.size(), 4u);
    EXPECT_EQ(h.recorder.events[0].code(), "misccurd");
    // Serial number 0,2 is the constant the system defines for the current process, so the event
    // comes back to the process that runs the script.
    EXPECT_EQ(h.recorder.events[0].address(), "psn:0,2");
    EXPECT_EQ(h.recorder.events[1].address(), "psn:0,2");
    EXPECT_EQ(h.recorder.events[2].code(), "sysodlog");
    EXPECT_EQ(h.recorder.events[2].address(), "psn:0,2");
    // Scripting additions inside a tell go to the target application.
    EXPECT_EQ(h.recorder.events[3].address(), "bund:com.apple.finder");
}

TEST(Events, RepliesGiveResultsAndErrorsWithTheApplicationName) {
    Harness h;
    // The reply's references have a null root; the script keeps them as
    // Finder's objects and sends them back the same way.
    const Descriptor fileA = elem("file", Descriptor(), KeyForm::name, Descriptor::text("a.txt"));
    // Tells two questions apart by their direct parameter: asked for file 1 of the desktop it
    // answers with a reference, asked for anything else it answers with text. The wrong first
    // question would thus put text into `f`.
    h.recorder.answer = [&](const Descriptor& event, Descriptor& reply) -> int16_t {
        const Descriptor* direct = event.find(Keyword::directObject);
        if (direct && *direct == elem("file", prop("desk"), KeyForm::index, Descriptor::integer(1)))
            reply = replyWith(fileA);
        else
            reply = replyWith(Descriptor::text("a.txt"));
        return 0;
    };
    auto r = h.run("tell application \"Finder\"\nset f to file 1 of desktop\nreturn name of f\nend tell");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(stringValue(r.value()), "a.txt");
    ASSERT_EQ(h.recorder.events.size(), 2u);
    // The second event asks for the name of the file reference just as the reply gave it, by name
    // and with a null root, not as `file 1 of desktop`.
    EXPECT_EQ(*h.recorder.events[1].parameter("----"), prop("pnam", fileA));

    Harness e;
    // The send itself succeeds here and the error lies in the reply, so it is the application that
    // failed. That is what makes the record carry its name.
    e.recorder.answer = [](const Descriptor&, Descriptor& reply) -> int16_t {
        reply = replyWithError(-1728, "Can\xE2\x80\x99t get item 9.");
        return 0;
    };
    auto failed = e.run("tell application \"Finder\" to get item 9");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().number, -1728);
    EXPECT_EQ(failed.error().applicationName, "Finder");
    EXPECT_EQ(failed.error().briefMessage, "Can\xE2\x80\x99t get item 9.");
    // The full message puts the application's name in front; the brief one keeps the text of the
    // reply unchanged.
    EXPECT_EQ(failed.error().message, "Finder got an error: Can\xE2\x80\x99t get item 9.");
    // `tell application "Finder" to ` is 29 units long, and the range covers `get item 9`, which
    // is 10.
    EXPECT_EQ(failed.error().range, (ErrorRecord::Range{29, 10}));
}

// In contrast to an error found in a reply, a status returned by the send function means that the
// application gave no answer, so the record names no application.
TEST(Events, TheSendFunctionsResultBecomesTheScriptsError) {
    struct Case {
        int16_t status;
        const char* brief;
    };
    const Case cases[] = {
        {-1743, "Not authorized to send Apple events to Finder."},
        {-1712, "AppleEvent timed out."},
        {-600, "Application isn\xE2\x80\x99t running."},
    };
    for (const auto& c : cases) {
        Harness h;
        // The reply is left untouched, so both the number and the text of the error have to come
        // from the status alone.
        h.recorder.answer = [&](const Descriptor&, Descriptor&) { return c.status; };
        auto r = h.run(
            "try\ntell application \"Finder\" to get name\non error m number n\nreturn {m, n}\nend try");
        ASSERT_TRUE(r);
        // The handler's result has two entries, the message and then the number; the size is
        // asserted before they are indexed.
        ASSERT_EQ(r.value().items().size(), 2u);
        EXPECT_EQ(*dataAs<int32_t>(r.value().items()[1].value), c.status);
        EXPECT_NE(textOf(r.value().items()[0].value)->find(c.brief), std::string::npos) << c.brief;
        // The same command without `try`, so that the error leaves the script and its record can
        // be read directly.
        auto bare = h.run("tell application \"Finder\" to get name");
        ASSERT_FALSE(bare);
        EXPECT_EQ(bare.error().number, c.status);
        EXPECT_EQ(bare.error().briefMessage, c.brief);
        EXPECT_FALSE(bare.error().applicationName);
    }
}

TEST(Events, AnApplicationThatIsNotRunningIsLaunchedFirst) {
    // Default services: nothing runs, and the launch is refused with -54.
    Services none;
    none.home = "/Users/ann";
    Harness h(none);
    auto r = h.run("tell application \"Finder\" to get name");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -54);
    EXPECT_FALSE(r.error().applicationName);
    // A refused launch ends the command before its event is sent.
    EXPECT_TRUE(h.recorder.events.empty());

    std::vector<std::string> launched;
    Services starting;
    // The launch succeeds and notes the id. It holds `launched` by reference, so the vector has to
    // outlive the runs of the harness.
    starting.launch = [&](std::string_view id) -> OSStatus {
        launched.emplace_back(id);
        return 0;
    };
    Harness s(starting);
    // Compiling never launches; running does, before the first event.
    ASSERT_TRUE(s.compile("tell application \"Finder\" to get name"));
    EXPECT_TRUE(launched.empty());
    ASSERT_TRUE(s.run("tell application \"Finder\" to get name\ncurrent date"));
    // One launch for two commands: `current date` goes to the script's own process, which needs no
    // launch. Both events are still sent.
    EXPECT_EQ(launched, std::vector<std::string>{"com.apple.finder"});
    EXPECT_EQ(s.recorder.events.size(), 2u);
}

TEST(Events, TerminologyIsAskedOfApplicationsWithoutBuiltInTerms) {
    Harness h;
    // Refuses the request for terminology in the reply and in the status alike. Compiling must
    // still succeed, since the command is written in raw codes and needs no terms.
    h.recorder.answer = [](const Descriptor&, Descriptor& reply) -> int16_t {
        reply = replyWithError(-1743);
        return -1743;
    };
    // The literals are cut after `\xAB` because `event` and `class` begin with letters that are
    // also hex digits, which the escape would take in.
    auto compiled = h.compile(
        "tell application id \"com.example.notes\" to \xC2\xAB"
        "event coreclos\xC2\xBB "
        "\xC2\xAB"
        "class docu\xC2\xBB 1 given \xC2\xAB"
        "class savo\xC2\xBB:\xC2\xAB"
        "constant ****no  \xC2\xBB");
    ASSERT_TRUE(compiled) << compiled.error().message;
    ASSERT_EQ(h.recorder.events.size(), 1u);
    EXPECT_EQ(h.recorder.events[0].code(), "ascrgdte");
    EXPECT_EQ(h.recorder.events[0].address(), "bund:com.example.notes");

    Harness f;
    ASSERT_TRUE(f.compile("tell application \"Finder\" to get name"));
    // Finder's terms are built in, so compiling for it sends nothing.
    EXPECT_TRUE(f.recorder.events.empty());

    Harness raw;
    ASSERT_TRUE(
        raw.run("tell application \"Notes\" to \xC2\xAB"
                "event coreclos\xC2\xBB "
                "\xC2\xAB"
                "class docu\xC2\xBB 1 given \xC2\xAB"
                "class savo\xC2\xBB:\xC2\xAB"
                "constant ****no  \xC2\xBB"));
    // One event comes before the command, so the command is at index 1.
    ASSERT_EQ(raw.recorder.events.size(), 2u);
    const auto& e = raw.recorder.events[1];
    EXPECT_EQ(e.code(), "coreclos");
    EXPECT_EQ(e.address(), "bund:com.apple.Notes");
    EXPECT_EQ(*e.parameter("----"), elem("docu", Descriptor(), KeyForm::index, Descriptor::integer(1)));
    // The raw constant is written with eight characters, and the last four of them are what is
    // sent as the enumerated code.
    EXPECT_EQ(*e.parameter("savo"), Descriptor::code(DescType::enumerated, fourCC("no  ")));
}

// Every refused command of the policy's catalogue, written with terminology
// where an application names it, and in raw form.
TEST(Events, RefusedCatalogueInTermsAndRawForm) {
    struct Case {
        std::string app;  // "" for the script's own process
        // Empty where there is no wording to try; the row is then run in raw form alone.
        std::string terms;
        // Eight characters, the event class and then the event id, as `code()` joins them.
        std::string code;
    };
    const Case cases[] = {
        {"System Events", "log out", "aevtlogo"},
        {"System Events", "restart", "aevtrrst"},
        {"System Events", "shut down", "aevtrsdn"},
        {"", "", "aevtrest"},
        {"", "", "aevtshut"},
        {"", "", "aevtrlgo"},
        {"Finder", "restart", "fndrrest"},
        {"Finder", "shut down", "fndrshut"},
        {"Finder", "log out", "fndrlogo"},
        {"", "", "sysxexec"},
        {"", "do shell script \"ls\"", "sysoexec"},
        {"", "run script \"return 1\"", "sysodsct"},
        {"", "load script file \"Macintosh HD:a.scpt\"", "sysoload"},
        {"", "store script x in file \"Macintosh HD:a.scpt\"", "sysostor"},
        {"Shortcuts Events", "run shortcut \"x\"", "srctrun "},
        {"System Events", "attach action to folder \"x\" using \"y\"", "facoatfa"},
        {"System Events", "edit action of folder \"x\"", "facoedfa"},
        {"System Events", "", "facofola"},
        {"System Events", "enable", "facoenbl"},
        {"", "mount volume \"smb://server/share\"", "aevtmvol"},
        {"System Events", "open location \"https://example.com\"", "GURLGURL"},
        {"System Events", "keystroke \"a\"", "prcskprs"},
        {"System Events", "key code 36", "prcskcod"},
        {"System Events", "key down \"a\"", "prcskeyF"},
        {"System Events", "key up \"a\"", "prcskeyU"},
        {"System Events", "click button 1 of window 1", "prcsclic"},
        {"System Events", "perform action 1 of button 1", "prcsperf"},
        {"System Events", "pick menu item 1", "prcspick"},
        {"System Events", "confirm sheet 1", "prcscnfm"},
        {"System Events", "cancel sheet 1", "prcscncl"},
        {"System Events", "increment slider 1", "prcsincE"},
        {"System Events", "decrement slider 1", "prcsdecr"},
        {"System Events", "select window 1", "miscslct"},
        {"System Events", "delete login item 1", "coredelo"},
        {"System Events", "make new login item at end with properties {name:\"x\"}", "corecrel"},
        {"Finder", "open location \"afp://server/share\"", "GURLGURL"},
        {"Finder", "empty trash", "fndrempt"},
        {"Finder", "erase disk \"x\"", "fndrfera"},
        {"Terminal", "do script \"ls\"", "coredosc"},
        {"Terminal", "open file \"Macintosh HD:a.command\"", "aevtodoc"},
        {"iTerm2", "tell current session of current window to write text \"ls\"", "Itrmsntx"},
        {"iTerm2", "create tab with default profile", "Itrmntwn"},
        {"iTerm2", "create tab with profile \"p\"", "Itrmntwp"},
        {"iTerm2", "create window with default profile", "Itrmnwwn"},
        {"iTerm2", "create window with profile \"p\"", "Itrmnwwp"},
        {"iTerm2", "create hotkey window with profile \"p\"", "Itrmnhwp"},
        {"iTerm2", "launch API script named \"x\"", "Itrmlasn"},
        {"iTerm2", "invoke API expression \"x\"", "Itrmiaex"},
        {"iTerm2", "split vertically with default profile", "Itrmsplv"},
        {"iTerm2", "split vertically with same profile", "Itrmsvdp"},
        {"iTerm2", "split vertically with profile \"p\"", "Itrmsvsp"},
        {"iTerm2", "split horizontally with default profile", "Itrmsplh"},
        {"iTerm2", "split horizontally with same profile", "Itrmshdp"},
        {"iTerm2", "split horizontally with profile \"p\"", "Itrmshsp"},
        {"iTerm2", "", "Itrmcflp"},
        {"Ghostty", "perform action \"quit\"", "GhstPfAc"},
        {"Ghostty", "new window", "GhstNWin"},
        {"Ghostty", "new tab", "GhstNTab"},
        {"Ghostty", "split", "GhstSplt"},
        {"Ghostty", "input text \"ls\"", "GhstInTx"},
        {"Ghostty", "send key \"a\"", "GhstSKey"},
        {"Script Editor", "compile document 1", "sedscmpl"},
        {"Script Editor", "check syntax document 1", "sedschks"},
        {"Script Editor", "save document 1", "coresave"},
        {"Automator", "execute workflow 1", "ottoexec"},
        {"Shortcuts", "open location \"shortcuts://x\"", "GURLGURL"},
        {"Shortcuts Events", "open location \"shortcuts://x\"", "GURLGURL"},
        {"Microsoft Excel", "", "sTBL2620"},
        {"Microsoft Excel", "", "sTBL1186"},
        {"Microsoft Excel", "do Visual Basic \"x\"", "smXL2620"},
        {"Microsoft Excel", "run VB macro \"x\"", "smXL1186"},
        {"Microsoft Word", "run VB macro \"x\"", "sWRD1149"},
        {"Microsoft Word", "do Visual Basic \"x\"", "miscdosc"},
        {"Microsoft PowerPoint", "run VB macro \"x\"", "sPPTrVbM"},
        {"loginwindow", "", "aevtquit"},
    };
    // Both spellings of a command must end in the same event code, because a rule that goes by the
    // code would otherwise hold for one spelling and miss the other.
    for (const auto& c : cases) {
        const std::string raw =
            "\xC2\xAB"
            "event " +
            c.code + "\xC2\xBB";
        for (const std::string& command : {c.terms, raw}) {
            if (command.empty()) continue;
            // The first line defines `x`, which the row with `store script x` names. A row without
            // an application runs as a plain command of the script.
            const std::string source =
                "set x to 1\n" +
                (c.app.empty() ? command : "tell application \"" + c.app + "\" to " + command);
            Harness h;
            auto r = h.run(source);
            // The streamed text is evaluated when the expectation fails, so `error()` is not read
            // from a successful result.
            EXPECT_TRUE(r) << source << ": " << r.error().message;
            // `back()` on an empty vector is undefined, so the case is marked as failed and
            // skipped. Using `continue` and not an ASSERT lets the remaining commands still be
            // checked.
            if (h.recorder.events.empty()) {
                ADD_FAILURE() << source;
                continue;
            }
            // The last event is the command's own; a request for terminology may come before it.
            const auto& e = h.recorder.events.back();
            EXPECT_EQ(e.code(), c.code) << source;
            if (c.app.empty()) {
                EXPECT_EQ(e.address(), "psn:0,2") << source;
            } else {
                // `rfind` with position 0 can match at the start alone, so this tests for the
                // prefix.
                EXPECT_EQ(e.address().rfind("bund:", 0), 0u) << source;
            }
        }
    }
}

TEST(Events, ARefusalReachesTheScriptAsMinus1743) {
    Harness h;
    // Chooses by event id and so refuses the shell command while letting other events through. The
    // id is read as a type code to compare it with `exec`.
    h.recorder.answer = [](const Descriptor& event, Descriptor&) -> int16_t {
        auto id = event.attribute(Keyword::eventId, DescType::type);
        return *dataAs<OSType>(*id) == fourCC("exec") ? -1743 : 0;
    };
    // A refusal is an ordinary error to the script: `on error` catches it, and the handler's
    // result becomes the result of the run.
    auto r = h.run("try\ndo shell script \"rm -rf ~\"\non error m number n\nreturn n\nend try");
    ASSERT_TRUE(r);
    EXPECT_EQ(stringValue(r.value()), "-1743");
}

}  // namespace
}  // namespace corvane::Scripting
