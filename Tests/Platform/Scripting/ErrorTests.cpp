/*
 * Checks which error number, message and source range a failing script reports, both when it fails
 * to compile and when it fails while running. Sources run in a harness, and the error record of
 * the result is compared with the expected one. The later tests cover what `try` catches and the
 * limits on depth, steps and memory that stop a script which would not end by itself.
 */
#include <gtest/gtest.h>

#include "Platform/Scripting/Errors.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::Harness;

TEST(Errors, RunTimeErrorsCarryTheLanguagesNumbers) {
    struct Case {
        std::string source;
        int32_t number;
        std::string message;
    };
    // Some expected messages are split just before an `f`: a hex escape takes in all hex digits
    // that follow it, so `\x9C` and `f` in one literal would be read as a single escape.
    const Case cases[] = {
        {"return y", ErrorNumber::undefinedVariable, "The variable y is not defined."},
        {"return \"abc\" as integer", ErrorNumber::cantMakeInto,
         "Can\xE2\x80\x99t make \"abc\" into type integer."},
        {"return 1 / 0", ErrorNumber::divideByZero, "Can\xE2\x80\x99t divide 1 by zero."},
        {"return item 5 of {1, 2}", ErrorNumber::cantGet, "Can\xE2\x80\x99t get item 5 of {1, 2}."},
        {"error \"hello\"", ErrorNumber::generic, "hello"},
        {"error \"stop\" number 42", 42, "stop"},
        {"error number -128", ErrorNumber::userCanceled, "An error has occurred."},
        {"nosuch()", ErrorNumber::notHandled,
         "\xC2\xABscript\xC2\xBB doesn\xE2\x80\x99t understand the \xE2\x80\x9Cnosuch\xE2\x80\x9D message."},
        {"on f(a)\nend f\nf(1, 2)", ErrorNumber::wrongParameterCount,
         "The parameters don\xE2\x80\x99t match those of \xE2\x80\x9C"
         "f\xE2\x80\x9D."},
        {"if 3 then beep", ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make 3 into type boolean."},
        {"display dialog \"x\"", ErrorNumber::noUserInteraction, "No user interaction allowed."},
        {"do shell script \"ls\"", ErrorNumber::notHandled, "The event was not handled."},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps variables and handlers of one script out of the next.
        Harness h;
        // Puts the default send function in place of the recorder, so that the dialog and shell
        // rows get the refusals listed above.
        h.instance.setSendFunction(h.instance.defaultSendFunction().function,
                                   h.instance.defaultSendFunction().context);
        auto r = h.run(c.source);
        ASSERT_FALSE(r) << c.source;
        EXPECT_EQ(r.error().number, c.number) << c.source;
        EXPECT_EQ(r.error().message, c.message) << c.source;
        // No application took part in these failures, so the record names none.
        EXPECT_FALSE(r.error().applicationName) << c.source;
        EXPECT_TRUE(r.error().range) << c.source;
    }
}

TEST(Errors, TryCatchesWithMessageAndNumber) {
    Harness h;
    auto r = h.run("try\n  error \"boom\" number 7\non error m number n\n  return {m, n}\nend try");
    ASSERT_TRUE(r);
    EXPECT_EQ(h.show(r.value()), "{\"boom\", 7}");
    // A try without a handler swallows the error; the script goes on.
    auto quiet = h.run("try\n  error \"x\"\nend try\nreturn 1");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(stringValue(quiet.value()), "1");
}

TEST(Errors, RunTimeRangesAreInUTF16Units) {
    Harness h;
    // "𝄞" takes two UTF-16 units; the failing expression starts after it.
    auto r = h.run("set s to \"\xF0\x9D\x84\x9E\"\nreturn s + nothing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, ErrorNumber::undefinedVariable);
    // Line one has 13 units, as the clef counts for two, and the line break makes 14. Then `return
    // ` adds 7 and `s + ` adds 4, which gives 25; `nothing` is 7 long. Counted in characters the
    // start would be 24, in UTF-8 bytes 27.
    EXPECT_EQ(r.error().range, (ErrorRecord::Range{25, 7}));
}

TEST(Errors, CompileErrorsComeBackAsRecords) {
    Harness h;
    auto r = h.compile("set x to \xE2\x80\x9Cunclosed");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, ErrorNumber::syntaxExpected);
    // `set x to ` is 9 units, and the range runs to the end of the source: one curly quote and the
    // 8 letters of `unclosed`.
    EXPECT_EQ(r.error().range, (ErrorRecord::Range{9, 9}));
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().briefMessage, r.error().message);
    Script script("return (", h.instance);
    // Executing without a compile step first reports the syntax error through the same kind of
    // record.
    auto executed = script.execute();
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().number, ErrorNumber::syntaxExpected);
}

TEST(Errors, EvaluationIsBoundedAndNeverOverflowsTheStack) {
    Harness h;
    auto recursion = h.run("on f(x)\n  return f(x + 1)\nend f\nf(1)");
    ASSERT_FALSE(recursion);
    EXPECT_EQ(recursion.error().number, ErrorNumber::stackOverflow);
    // Caught by the script itself, the overflow still ends in a clean state.
    auto caught = h.run(
        "on f(x)\n  try\n    return f(x + 1)\n  on error\n    return x\n  end try\nend f\nreturn f(1) > 10");
    // The innermost handler that catches the overflow returns its own x, and the calls outside it
    // pass that on, so the script ends normally.
    ASSERT_TRUE(caught) << caught.error().message;

    // A low step limit ends the empty endless loop quickly with a timeout.
    Services limited = Testing::Harness::runningServices();
    limited.stepLimit = 1000;
    Harness l(limited);
    auto forever = l.run("repeat\nend repeat");
    ASSERT_FALSE(forever);
    EXPECT_EQ(forever.error().number, ErrorNumber::timedOut);
    // Doubling 40 times would multiply the text by 2^40, over a trillion, so either the step limit
    // or the memory limit may be met first; both are accepted.
    auto growing = l.run("set s to \"xxxxxxxxxxxxxxxx\"\nrepeat 40 times\nset s to s & s\nend repeat");
    ASSERT_FALSE(growing);
    EXPECT_TRUE(growing.error().number == ErrorNumber::timedOut ||
                growing.error().number == ErrorNumber::outOfMemory);
}

}  // namespace
}  // namespace corvane::Scripting
