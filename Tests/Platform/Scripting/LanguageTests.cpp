/*
 * Checks the language itself by running short scripts and comparing the displayed result, or the
 * error, with an expected string. Most tests are tables of source and answer handed to `check`,
 * which passes each source to `outcome`. That function builds a fresh instance with a fixed clock
 * and with applications that run but refuse all events, so the rows do not depend on one another
 * or on the machine's clock. The test of events in a tell block uses the recording harness
 * instead, because it looks at what was sent.
 */
#include <gtest/gtest.h>

#include "AppleEvents/Descriptor.h"
#include "Platform/Scripting/Language.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

// A script's result in display form, or "error N: message", run with the
// default send function as the runner's child runs what the gate hands back.
std::string outcome(const std::string& source) {
    // The services are filled in before they are moved into the instance, and `services` is not
    // used after that.
    Services services;
    services.home = "/Users/ann";
    services.now = [] { return 1704103200.0; };  // Monday, 1 January 2024, 10:00 UTC
    // Every application is open and handles nothing a script sends it.
    services.isRunning = [](std::string_view) { return true; };
    services.deliver = [](const Descriptor&, Descriptor& reply, int32_t, int32_t) -> OSStatus {
        reply = Descriptor::record();
        // The delivery succeeds with status 0 and the refusal is put in the reply. Errors from a
        // `tell` therefore read `Finder got an error: ...` and carry -1708.
        reply.put(Keyword::errorNumber, Descriptor::integer(-1708));
        return 0;
    };
    LanguageInstance instance(*Language::named("AppleScript"), std::move(services));
    Script script(source, instance);
    auto r = script.execute();
    if (!r) return "error " + std::to_string(r.error().number) + ": " + r.error().message;
    return instance.richTextFromDescriptor(r.value()).value_or("<none>");
}

struct Case {
    std::string source;
    std::string answer;
};

// Uses EXPECT, so one wrong row does not hide the others, and prints the source to show which row
// it was. As `outcome` makes a new instance each time, a row that sets text item delimiters does
// not affect the next.
void check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), c.answer) << c.source;
}

TEST(Language, RecordsWithTheScriptsOwnLabels) {
    // A record may mix terms of the language, such as `name`, with labels of the script's own, and
    // both are read the same way. Asking for a label that is not there is an error and not a
    // missing value. Joining two records with `&` keeps the fields of both.
    check({
        {"set a to {int:1, firstName:\"a\"}\nreturn int of a", "1"},
        {"set x to {firstName:\"Ann\", age:3}\nreturn x's firstName", "\"Ann\""},
        {"set l to {{theName:\"a\"}, {theName:\"b\"}}\nset i to 2\nreturn theName of item i of l", "\"b\""},
        {"set r to {firstName:\"a\"}\nset firstName of r to \"b\"\nreturn r", "{firstName:\"b\"}"},
        {"set r to {name:\"n\", myLabel:2}\nreturn {name of r, myLabel of r}", "{\"n\", 2}"},
        {"set r to {a:1}\nreturn b of r", "error -1728: Can\xE2\x80\x99t get b of {a:1}."},
        {"set r to {a:1}\nset r to r & {b:2}\nreturn r", "{a:1, b:2}"},
        {"return {a:1} as list", "{1}"},
    });
}

TEST(Language, Handlers) {
    // The same call means two things inside a `tell`: `my f(2)` runs the script's handler and
    // gives 3, while plain `f(2)` is sent to Finder, which refuses it. Given parameters are
    // matched by label and not by position, so `b:1, a:5` still yields 5 - 1 = 4.
    check({
        {"on f of x\nreturn x * 2\nend f\nreturn f of 4", "8"},
        {"on g given a:x, b:y\nreturn x - y\nend g\nreturn g given b:1, a:5", "4"},
        {"on f(x)\nreturn x + 1\nend f\nreturn f(1) of me", "2"},
        {"on f(x)\nreturn x + 1\nend f\ntell application \"Finder\"\nreturn my f(2)\nend tell", "3"},
        {"to split of t from x thru y\nreturn text x thru y of t\nend split\nreturn split of \"hello\" from "
         "2 thru 3",
         "\"el\""},
        {"on f(x)\nreturn x\nend f\nreturn f(1, 2)",
         "error -1721: The parameters don\xE2\x80\x99t match those of \xE2\x80\x9C"
         "f\xE2\x80\x9D."},
        {"on f(x)\nreturn x + 1\nend f\ntell application \"Finder\"\nreturn f(2)\nend tell",
         "error -1708: Finder got an error: Can\xE2\x80\x99t continue f."},
    });
}

// What goes to the application: a raw event whatever its parameter, and a
// handler call made inside its tell block.
TEST(Language, EventsInATellBlock) {
    Testing::Harness h;
    ASSERT_TRUE(
        h.run("tell application \"Finder\"\n\xC2\xAB"
              "event coregetd\xC2\xBB \xC2\xAB"
              "class pnam\xC2\xBB\nend tell"));
    ASSERT_EQ(h.recorder.events.size(), 1u);
    EXPECT_EQ(h.recorder.events[0].code(), "coregetd");
    EXPECT_EQ(h.recorder.events[0].address(), "bund:com.apple.finder");
    // A lone code the application knows as a property is that property, as `name` would be.
    ASSERT_NE(h.recorder.events[0].parameter("----"), nullptr);
    // The direct parameter is an object specifier, not a bare type code, so the application
    // receives a reference to its property.
    EXPECT_EQ(h.recorder.events[0].parameter("----")->type(), DescType::objectSpecifier);

    Testing::Harness call;
    call.recorder.answer = [](const Descriptor&, Descriptor& reply) -> int16_t {
        reply = Testing::replyWithError(-1708);
        return 0;
    };
    // The script has a handler `f`, yet inside the `tell` the call goes to Finder. When Finder
    // refuses, the error stands; the script's own handler is not tried instead.
    auto r = call.run("on f(x)\nreturn x\nend f\ntell application \"Finder\" to f(2)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -1708);
    ASSERT_EQ(call.recorder.events.size(), 1u);
    // A handler call is sent as a subroutine event with the name of the handler as text.
    EXPECT_EQ(call.recorder.events[0].code(), "ascrpsbr");
    EXPECT_EQ(*call.recorder.events[0].parameter("snam"), Descriptor::text("f"));
}

TEST(Language, ScriptObjects) {
    // In the second row `n` starts at 3 and is raised by three forms of the same call, giving 6,
    // so all three reach one object. The `newThing` row makes a new object on each call: the
    // second must not overwrite `x` of the first.
    check({
        {"script s\nproperty n : 3\non twice()\nreturn n * 2\nend twice\nend script\nreturn s's twice()",
         "6"},
        {"script s\nproperty n : 3\non bump()\nset n to n + 1\nend bump\nend script\ns's bump()\nbump() of "
         "s\n"
         "tell s to bump()\nreturn n of s",
         "6"},
        {"script s\nproperty n : 3\nend script\nset n of s to 5\nreturn s's n", "5"},
        {"script s\nreturn 7\nend script\nreturn run script s", "7"},
        {"on newThing(v)\nscript k\nproperty x : v\nend script\nreturn k\nend newThing\nset a to "
         "newThing(1)\nset b to newThing(2)\n"
         "return {x of a, x of b}",
         "{1, 2}"},
    });
}

TEST(Language, ScriptObjectsInherit) {
    // Put in front of most rows below. Child overrides `getName` and passes `greet` and `identify`
    // on to Parent with `continue`, so a row shows which object a name is looked up on after the
    // call has moved to the parent.
    const std::string family =
        "script Parent\nproperty veg : \"Spinach\"\non greet to who\nreturn \"Hello \" & who & \" from \" & "
        "getName()\nend greet\non getName()\nreturn \"P\"\nend getName\non identify()\nme\nend identify\nend "
        "script\nscript Child\nproperty parent : Parent\non getName()\nreturn \"C\"\nend getName\non greet "
        "to "
        "who\nif who = \"Bill\" then set who to \"William\"\ncontinue greet to who\nend greet\non "
        "identify()\n"
        "continue identify()\nend identify\nend script\n";
    // In the first row Child turns Bill into William and continues to Parent's `greet`; there
    // `getName()` is still looked up from Child and gives C. `me` likewise stays Child. Properties
    // that Child lacks are read from Parent, so a change to `veg` shows through. In the last row A
    // and B are each other's parent: the search for `f` must end, with an error that names A, the
    // object first asked.
    check({
        {family + "tell Child to greet to \"Bill\"", "\"Hello William from C\""},
        {family + "Parent's greet to \"Ann\"", "\"Hello Ann from P\""},
        {family + "Child's identify()", "\xC2\xABscript Child\xC2\xBB"},
        {family + "set veg of Parent to \"Chard\"\nveg of Child", "\"Chard\""},
        {family + "Child", "\xC2\xABscript Child\xC2\xBB"},
        {family + "Child's nothing()",
         "error -1708: \xC2\xABscript Child\xC2\xBB doesn\xE2\x80\x99t understand the "
         "\xE2\x80\x9Cnothing\xE2\x80\x9D message."},
        {"script s\nreturn 7\nend script\nrun s", "7"},
        {"script s\nreturn 7\nend script\ntell s to run", "7"},
        {"script A\nend script\nscript B\nproperty parent : A\nend script\nset parent of A to B\nA's f()",
         "error -1708: \xC2\xABscript A\xC2\xBB doesn\xE2\x80\x99t understand the \xE2\x80\x9C"
         "f\xE2\x80\x9D message."},
    });
}

TEST(Language, ReferencesTo) {
    // A reference is displayed as a reference and not replaced by what it points to; `contents of`
    // fetches the value.
    check({
        {"set r to a ref to window 1 of application \"TextEdit\"\nr", "window 1 of application \"TextEdit\""},
        {"set L to {1, 2}\nset r to a reference to L\ncontents of r", "{1, 2}"},
    });
}

TEST(Language, BooleanLabelsOfGivenParameters) {
    // A label after `with` arrives as true and one after `without` as false, bound to the variable
    // named beside the label in the handler.
    check({
        {"on scout given loyal:l, brave:b\nreturn {l, b}\nend scout\nscout with loyal without brave",
         "{true, false}"},
        {"on scout given loyal:l, brave:b\nreturn {l, b}\nend scout\nscout with loyal and brave",
         "{true, true}"},
    });
}

TEST(Language, Considerations) {
    // Case is ignored unless a block says otherwise. Compared as text, "1.10" comes before "1.9"
    // because 1 sorts before 9; as numeric strings the parts compare as numbers, and 10 is greater
    // than 9. Blocks nest: the inner one adds its own setting, and those of the outer one stay in
    // force.
    check({
        {"considering case\nreturn \"A\" = \"a\"\nend considering", "false"},
        {"return \"A\" = \"a\"", "true"},
        {"ignoring white space\nreturn \"a b\" = \"ab\"\nend ignoring", "true"},
        {"ignoring punctuation\nreturn \"a.b\" = \"ab\"\nend ignoring", "true"},
        {"ignoring hyphens\nreturn \"a-b\" = \"ab\"\nend ignoring", "true"},
        {"considering numeric strings\nreturn \"1.10\" > \"1.9\"\nend considering", "true"},
        {"return \"1.10\" > \"1.9\"", "false"},
        {"ignoring diacriticals\nreturn \"caf\xC3\xA9\" = \"cafe\"\nend ignoring", "true"},
        {"considering case\nreturn \"Hello\" contains \"h\"\nend considering", "false"},
        {"considering case but ignoring white space\nreturn {\"a b\" = \"ab\", \"A\" = \"a\"}\nend "
         "considering",
         "{true, false}"},
        {"ignoring case\nconsidering numeric strings\nreturn \"File10\" > \"file9\"\nend considering\nend "
         "ignoring",
         "true"},
    });
}

TEST(Language, Dates) {
    // Numeric dates are read month first, so "1/2/24" is January 2 and "31/31/2024" has no valid
    // month. A time alone takes its day from the fixed clock, hence January 1, 2024. Differences
    // are in seconds: two days give 2 * 86400 = 172800. Computed strings work too: `"2024-03-" &
    // 5` is read as March 5. Inside a `tell` the script still makes the date itself.
    check({
        {"set d to date \"Monday, 1 January 2024 at 10:00:00\"\nreturn month of d as integer", "1"},
        {"set d to date \"Monday, 1 January 2024 at 10:00:00\"\nreturn {year, month, day} of d",
         "{2024, January, 1}"},
        {"return date \"January 2, 2024 3:05 PM\"", "date \"Tuesday, January 2, 2024 at 3:05:00 PM\""},
        {"return date \"10:30\"", "date \"Monday, January 1, 2024 at 10:30:00 AM\""},
        {"set d to date (\"2024-03-\" & 5)\ntell application \"Finder\" to return {date \"1/2/24\", d}",
         "{date \"Tuesday, January 2, 2024 at 12:00:00 AM\", date \"Tuesday, March 5, 2024 at 12:00:00 "
         "AM\"}"},
        {"return date \"31/31/2024\"", "error -30720: Invalid date and time date \"31/31/2024\"."},
        {"return weekday of date \"Monday, 1 January 2024 at 10:00:00\"", "Monday"},
        {"return date string of date \"1/2/2024\"", "\"Tuesday, January 2, 2024\""},
        {"return time string of date \"Monday, 1 January 2024 at 10:00:00\"", "\"10:00:00 AM\""},
        {"return short date string of date \"Monday, 1 January 2024 at 10:00:00\"", "\"1/1/24\""},
        {"set d to date \"Monday, 1 January 2024 at 10:00:00\"\nreturn (d + 2 * days) - d", "172800"},
        {"return date \"1/1/2024\" + 1 * weeks + 3 * hours + 5 * minutes",
         "date \"Monday, January 8, 2024 at 3:05:00 AM\""},
        {"return class of (current date)", "date"},
        {"date \"2:30 am\" of date \"May 3, 1993\"", "date \"Monday, May 3, 1993 at 2:30:00 AM\""},
        {"set s to \"5/3/93\"\ntell application \"Finder\" to return date s",
         "date \"Monday, May 3, 1993 at 12:00:00 AM\""},
    });
}

TEST(Language, SettingFieldsOfADateCarries) {
    // Values past the end of a field run over into the next. 22 hours plus 100 is 122, which is 5
    // days and 2 hours, so August 10 becomes August 15 at 2:00. May 31 set to June would be June
    // 31, that is July 1. Day 40 of January 2023 is February 9, and a time of 90 seconds is
    // 12:01:30 AM. The weekday follows from the date and cannot be set.
    check({
        {"set d to date \"8/10/2005 10:00 PM\"\nset hours of d to (hours of d) + 100\nd",
         "date \"Monday, August 15, 2005 at 2:00:00 AM\""},
        {"set d to date \"5/31/2005\"\nset month of d to June\nd",
         "date \"Friday, July 1, 2005 at 12:00:00 AM\""},
        {"set d to date \"1/1/2024\"\nset {year of d, day of d, time of d} to {2023, 40, 90}\nd",
         "date \"Thursday, February 9, 2023 at 12:01:30 AM\""},
        {"set L to {1, {a:2}}\nset {item 1 of L, a of item 2 of L} to {3, 4}\nL", "{3, {a:4}}"},
        {"set d to date \"1/1/2024\"\nset weekday of d to Friday",
         "error -10006: Can\xE2\x80\x99t set that property of date \"Monday, January 1, 2024 at 12:00:00 "
         "AM\"."},
    });
}

TEST(Language, Text) {
    // Positions count from 1, and negative ones from the end. The first slash of "a/b/c" is at 2,
    // so the text runs from 1 through 1. `characters` gives a list while `text` gives one string
    // for the same span. In the last row `x` refers to an item of the list, so setting its
    // contents changes `l` itself.
    check({
        {"set s to \"a/b/c\"\nreturn text 1 thru ((offset of \"/\" in s) - 1) of s", "\"a\""},
        {"set AppleScript's text item delimiters to \"/\"\nreturn text item -2 of \"a/b/c\"", "\"b\""},
        {"return characters -3 thru -1 of \"abcdef\"", "{\"d\", \"e\", \"f\"}"},
        {"return text -3 thru -1 of \"abcdef\"", "\"def\""},
        {"return paragraphs of \"a\nb\"", "{\"a\", \"b\"}"},
        {"return words of \"hello, big world\"", "{\"hello\", \"big\", \"world\"}"},
        {"return offset of \"lo\" in \"hello\"", "4"},
        {"set AppleScript's text item delimiters to \",\"\nreturn text items of \"a,b\"", "{\"a\", \"b\"}"},
        {"set l to {1, 2}\nrepeat with x in l\nset contents of x to (contents of x) * 10\nend repeat\nreturn "
         "l",
         "{10, 20}"},
    });
}

TEST(Language, InteractionOfTheScriptItself) {
    // These commands are written without an application, and the default send function refuses
    // them, so the message has no application name in front.
    check({
        {"display dialog \"hi\"", "error -1713: No user interaction allowed."},
        {"display alert \"hi\"", "error -1713: No user interaction allowed."},
        {"choose file", "error -1713: No user interaction allowed."},
    });
}

TEST(Language, RecordsCountTheirFieldsAndHaveNoItems) {
    // The fields of a record have no positions: counting them works, but `item 2` fails although
    // there are two fields.
    check({
        {"count {name:\"Chris\", mileage:1957, city:\"K\"}", "3"},
        {"length of {a:1, b:2}", "2"},
        {"item 2 of {name:\"R\", IQ:186}",
         "error -1728: Can\xE2\x80\x99t get item 2 of {name:\"R\", IQ:186}."},
    });
}

TEST(Language, TryHandlersForOneErrorNumber) {
    // A handler with a number catches that number alone. Error 5 passes the handler for -128 by
    // and leaves the script with its own number and message.
    check({
        {"try\nerror number -128\non error number -128\nreturn \"cancelled\"\nend try", "\"cancelled\""},
        {"try\nerror \"x\" number 5\non error number -128\nreturn 1\nend try", "error 5: x"},
    });
}

TEST(Language, SingleLetterVariables) {
    // `a` is also the article, as in `a reference to`, so it must still parse as a variable here,
    // even right after `item`. The last row shows that the loop variable keeps its final value
    // when the loop is over.
    check({
        {"set L to {3, 4, 3}\nset n to 0\nrepeat with a from 1 to count of L\nif item a of L is 3 then set n "
         "to n + 1\n"
         "end repeat\nreturn n",
         "2"},
        {"set L to {5, 6}\nrepeat with a from 1 to length of L\nend repeat\nreturn a", "2"},
    });
}

TEST(Language, PatternsTakeValuesApart) {
    // Labels pair up whatever their order in the call. In the first row n is "G", l is 72, x is 1
    // and h is 5, joined to "G7215"; in the second 10 - 1 - 2 is 7. A label missing from the value
    // gives -1728, a value that is not a list at all gives -1700, and the same patterns work in
    // `set`.
    check({
        {"on hello(a, {length:l, bounds:{x, y, w, h}, name:n})\nreturn n & l & x & h\nend hello\n"
         "return hello(1, {bounds:{1, 2, 4, 5}, name:\"G\", length:72})",
         "\"G7215\""},
        {"on f({p:a, q:{b, c}})\nreturn a - b - c\nend f\nreturn f({q:{1, 2}, p:10})", "7"},
        {"on f({p:a})\nreturn a\nend f\nreturn f({q:1})", "error -1728: Can\xE2\x80\x99t get p of {q:1}."},
        {"on f({a, b})\nreturn b\nend f\nreturn f(3)",
         "error -1700: Can\xE2\x80\x99t make 3 into type list."},
        {"set {name:n, q:{x, y}} to {q:{2, 3}, name:\"a\"}\nreturn {n, x, y}", "{\"a\", 2, 3}"},
    });
}

TEST(Language, RelativeReferencesNeedAnApplication) {
    // The script does not work out `after` and `before` on its own text and lists; both fail with
    // the reference spelled out in the message.
    check({
        {"get word after character 3 of \"Now is the winter\"",
         "error -1728: Can\xE2\x80\x99t get word after character 3 of \"Now is the winter\"."},
        {"item before item 2 of {1, 2}", "error -1728: Can\xE2\x80\x99t get item before item 2 of {1, 2}."},
    });
}

TEST(Language, UnitsConvertWithinTheirKind) {
    // Giving a plain number a unit keeps the number: 2.2 becomes pounds 2.2. Conversion takes
    // place within one kind: 100 degrees Celsius is 100 * 1.8 + 32 = 212 Fahrenheit, but pounds do
    // not become meters. 1.0E+308 miles would exceed the largest double in centimeters, and the
    // result is an error rather than infinity.
    check({
        {"2.2 as pounds", "pounds 2.2"},
        {"(2.2 as pounds) as text", "\"2.2\""},
        {"(1 as feet) as inches", "inches 12.0"},
        {"(100 as degrees Celsius) as degrees Fahrenheit", "degrees Fahrenheit 212.0"},
        {"(0 as degrees Celsius) as degrees Kelvin", "degrees Kelvin 273.15"},
        {"(1 as square miles) as square kilometres", "square kilometers 2.589988110336"},
        {"(1 as gallons) as quarts as integer", "4"},
        {"class of (3 as meters)", "meters"},
        {"(1 as pounds) as meters", "error -1700: Can\xE2\x80\x99t make pounds 1.0 into type meters."},
        {"(1.0E+308 as miles) as centimeters",
         "error -1700: Can\xE2\x80\x99t make miles 1.0E+308 into type centimeters."},
        {"\"x\" as grams", "error -1700: Can\xE2\x80\x99t make \"x\" into type grams."},
    });
}

TEST(Language, VersionAndColorChoice) {
    // With the default delimiters the items of a list are joined with nothing between them, so
    // three numbers make "65535655350", and the characters 2, the point and 8 make a text that
    // reads as the real 2.8.
    check({
        {"version as string", "\"2.8\""},
        {"{version of AppleScript, AppleScript's version}", "{\"2.8\", \"2.8\"}"},
        {"(characters 1 thru 3 of (version as string) as string) as real", "2.8"},
        {"{65535, 65535, 0} as string", "\"65535655350\""},
        {"choose color default color {65535, 0, 0}", "error -1713: No user interaction allowed."},
    });
}

TEST(Language, SettingALabelOfTheScriptsOwn) {
    // `the` before a label is skipped, also before the label `a`, which could itself be taken for
    // an article.
    check({
        {"set myWardrobe to {shirts:7, pants:2}\nset the shirts of myWardrobe to 6\nreturn myWardrobe",
         "{shirts:6, pants:2}"},
        // The value set is the result, for a place as for a variable.
        {"set myWardrobe to {shirts:7, pants:2}\nset the shirts of myWardrobe to 6", "6"},
        {"set l to {1, 2}\nset item 2 of l to \"x\"", "\"x\""},
        {"set r to {a:1}\nreturn the a of r", "1"},
    });
}

// set shares a list, record or date between its holders; copy makes a new one.
TEST(Language, SetSharesCopyCopies) {
    // Changing a shared value shows through both names, but giving a name a new value does not:
    // after `set L1 to {9}`, L2 still has {1, 2}. Sharing reaches into nested lists and through
    // patterns in `set`. In the last two rows 40 doublings would write out 2^40 items, so counting
    // works on the shared form while displaying ends in the memory error.
    check({
        {"set L1 to {\"a\", \"b\"}\nset L2 to L1\nset end of L1 to \"c\"\nL2", "{\"a\", \"b\", \"c\"}"},
        {"set L1 to {1, 2}\ncopy L1 to L2\nset end of L1 to 3\nL2", "{1, 2}"},
        {"set L1 to {1, 2}\nset L2 to L1\nset L1 to {9}\nL2", "{1, 2}"},
        {"set r to {a:1}\nset s to r\nset a of s to 2\nset b of r to 3\nr", "{a:2, b:3}"},
        {"set d to date \"5/31/2005\"\nset d2 to d\nset month of d2 to June\nd",
         "date \"Friday, July 1, 2005 at 12:00:00 AM\""},
        {"set d to date \"5/31/2005\"\ncopy d to d2\nset year of d2 to 2000\nyear of d", "2005"},
        {"set L to {{1}, 2}\nset M to L\nset item 1 of item 1 of M to 5\nL", "{{5}, 2}"},
        {"set L to {1}\nset M to L\nset {item 1 of M, x} to {7, 8}\n{L, x}", "{{7}, 8}"},
        // A list held twice at each of 40 levels: cheap to make, too big to write out.
        {"set L to {1}\nrepeat 40 times\nset L to {L, L}\nend repeat\n{count L, count item 2 of item 1 of L}",
         "{2, 2}"},
        {"set L to {1}\nrepeat 40 times\nset L to {L, L}\nend repeat\nL", "error -108: Out of memory."},
    });
}

// A handler's parameter is the caller's list, and so is a tell to it.
TEST(Language, HandlersChangeTheListTheyAreGiven) {
    // In `swap` the right side is read in full before anything is stored; storing item by item
    // would give {2, 2}. Giving the parameter a new value, as `f` does, changes the handler's own
    // name and leaves the caller's list at {1}.
    check({
        {"on addTo(x)\nset end of x to 3\nend addTo\nset L to {1, 2}\naddTo(L)\nL", "{1, 2, 3}"},
        {"on swap(a)\ntell a\nset {item 1, item 2} to {item 2, item 1}\nend tell\nend swap\n"
         "set L to {1, 2}\nswap(L)\nL",
         "{2, 1}"},
        {"on f(x)\nset x to {0}\nend f\nset L to {1}\nf(L)\nL", "{1}"},
        {"set L to {1, 2}\ntell L to set end to 3\nL", "{1, 2, 3}"},
    });
}

// A list may hold itself: it is counted and walked through, and every form
// that would write it out whole stops with an error instead of running on.
TEST(Language, ListsThatHoldThemselves) {
    // After the first append L is {1, 2, L}, so item 3 of item 3 is L again and counts 3.
    // Appending twice to {1} gives {1, L, L}, also 3 long. A copy of such a list holds itself and
    // not the original: setting item 1 of M to 5 shows up inside M, while L keeps 1.
    check({
        {"set L to {1, 2}\nset end of L to L\n{count L, count item 3 of item 3 of L}", "{3, 3}"},
        {"set L to {1, 2}\nset end of L to L\nitems 1 thru 2 of item 3 of item 3 of L", "{1, 2}"},
        {"set L to {1}\nset end of L to L\nL", "error -2706: Stack overflow."},
        {"set L to {1}\nset end of L to L\nL as text", "error -2706: Stack overflow."},
        {"set L to {1}\nset end of L to L\nL = L", "error -2706: Stack overflow."},
        {"set L to {1}\nset end of L to L\nset end of L to L\ncount (item 2 of item 3 of L)", "3"},
        {"set L to {1}\nset end of L to L\ncopy L to M\nset item 1 of M to 5\n"
         "{item 1 of L, item 1 of item 2 of M}",
         "{1, 5}"},
    });
}

// Lists nested deeper than the language goes, by a loop or by holding themselves, fail with
// −2706 wherever they are walked, never in the process's own stack.
TEST(Language, ListsTooDeepToWalkFail) {
    // `count` looks at the outermost list alone and gives 1 at a depth of 100000, whereas copying
    // and comparing go all the way down and fail. The failed copy ends the script, so `return 1`
    // is not reached. A list that holds itself is copied without trouble, as a list already met
    // needs no second walk.
    check({
        {"set L to {}\nrepeat 100000 times\nset L to {L}\nend repeat\ncopy L to M\nreturn 1",
         "error -2706: Stack overflow."},
        {"set L to {}\nrepeat 100000 times\nset L to {L}\nend repeat\nreturn count L", "1"},
        {"set L to {}\nrepeat 100000 times\nset L to {L}\nend repeat\nreturn L = L",
         "error -2706: Stack overflow."},
        {"set L to {1}\nset end of L to L\nreturn L as text", "error -2706: Stack overflow."},
        {"set L to {1}\nset end of L to L\ncopy L to M\nreturn count item 2 of item 2 of M", "2"},
    });
}

// A value from outside (a literal here, an application's reply alike) with the holders' type
// names none of the run's shared objects.
TEST(Language, ForgedHoldersNameNothing) {
    // The data must come back exactly as written, not turned into the list that L and M share
    // while it is displayed. Two lengths of data are tried.
    check({
        {"set L to {1, 2}\nset M to L\nset x to «data Shar0000000000000000»\nreturn x",
         "«data Shar0000000000000000»"},
        {"set L to {1, 2}\nset M to L\nset x to «data Shar00000000000000000000000000000000»\n"
         "return x",
         "«data Shar00000000000000000000000000000000»"},
    });
}

// Thousands of shared lists that nothing holds any more, cycles among them,
// are let go while the ones still held keep their contents.
TEST(Language, SharedListsNothingHoldsAreLetGo) {
    // `keep` starts with one item, gains one for each multiple of 1000 up to 20000, and then "z"
    // through `other`: 1 + 20 + 1 = 22. Item 5 is the fourth one added, so it begins with 4000.
    // Item 20 begins with 19000, and its own item 2 is the same list again. The last `y` is still
    // held and gives 20000.
    check({
        {"set keep to {0}\nset other to keep\nrepeat with i from 1 to 20000\nset x to {i}\nset y to x\n"
         "set end of x to x\nif i mod 1000 = 0 then set end of keep to y\nend repeat\n"
         "set end of other to \"z\"\n"
         "{count keep, item 1 of item 5 of keep, item 1 of item 2 of item 20 of keep, item -1 of keep, "
         "item 1 of y}",
         "{22, 4000, 19000, \"z\", 20000}"},
    });
}

TEST(Language, ReferencesToAHandlersLocalsFail) {
    // A variable local to a handler cannot be the target of a reference, and the error arises
    // where the reference is made or used. Declared global, the same name works and item 1 is 0.
    check({
        {"on foo()\nset l to {0}\nset lref to a reference to l\nreturn item 1 of lref\nend foo\nfoo()",
         "error -1700: Can\xE2\x80\x99t make l into type reference."},
        {"on foo()\nglobal l\nset l to {0}\nset lref to a reference to l\nreturn item 1 of lref\nend "
         "foo\nfoo()",
         "0"},
    });
}

}  // namespace
}  // namespace corvane::Scripting
