/*
 * Checks the byte form a compiled script is saved in, how languages are looked up by name, and how
 * an instance's send function is swapped. Sources are compiled through a harness's instance, and
 * the bytes are then searched for marks or compared whole. The last test depends on its order: the
 * first send function is read before it is replaced, so that it can be put back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::Harness;

bool containsBytes(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Gives no bytes when the source does not compile, so callers assert the optional before they look
// inside it.
std::optional<Bytes> compiled(Harness& h, const std::string& source) {
    Script script(source, h.instance);
    if (!script.compile()) return std::nullopt;
    return script.compiledData("osas");
}

TEST(CompiledForm, CarriesTheMarksTheRunnerChecks) {
    Harness h;
    auto plain = compiled(h, "return 1");
    ASSERT_TRUE(plain);
    // The size is asserted first because the next line reads seven bytes from the start, which
    // would run past the end of shorter data.
    ASSERT_GE(plain->size(), 7u);
    EXPECT_EQ(std::string(plain->begin(), plain->begin() + 7), "FasdUAS");
    EXPECT_FALSE(containsBytes(*plain, "frmk"));

    auto framework = compiled(h, "use framework \"Foundation\"\nreturn 1");
    ASSERT_TRUE(framework);
    EXPECT_TRUE(containsBytes(*framework, "frmk"));
    EXPECT_TRUE(
        containsBytes(*compiled(h, "use AppleScript version \"2.4\"\nuse framework \"AppKit\""), "frmk"));

    // Text that merely spells the mark is not a framework: texts are stored as UTF-16.
    auto text = compiled(h, "set frmk to \"frmk\"\nreturn frmk");
    ASSERT_TRUE(text);
    // In UTF-16 each ASCII letter is paired with a zero byte, so the four letters of the text are
    // not neighbours and the byte search misses them.
    EXPECT_FALSE(containsBytes(*text, "frmk"));
}

TEST(CompiledForm, SameSourceSameBytes) {
    Harness a, b;
    const std::string source = "tell application \"Finder\"\n  get name of every file of desktop\nend tell";
    EXPECT_EQ(compiled(a, source), compiled(b, source));
    // Two empty results would compare equal above; this inequality fails if neither source
    // compiles.
    EXPECT_NE(compiled(a, source), compiled(a, source + "\nreturn 2"));
}

TEST(CompiledForm, OnlyForCompiledScriptsAndTheOsasType) {
    Harness h;
    Script script("return 1", h.instance);
    EXPECT_FALSE(script.compiledData("osas"));
    ASSERT_TRUE(script.compile());
    EXPECT_TRUE(script.compiledData("osas"));
    EXPECT_FALSE(script.compiledData("scpt"));
    Script broken("return (", h.instance);
    EXPECT_FALSE(broken.compile());
    EXPECT_FALSE(broken.compiledData("osas"));
}

TEST(Language, FoundByItsExactNameOnly) {
    EXPECT_TRUE(Language::named("AppleScript"));
    EXPECT_FALSE(Language::named("applescript"));
    EXPECT_FALSE(Language::named("JavaScript"));
    EXPECT_FALSE(Language::named(""));
}

TEST(Language, SendFunctionCanBeReadAndReplaced) {
    LanguageInstance instance(*Language::named("AppleScript"));
    const auto original = instance.sendFunction();
    EXPECT_EQ(original.function, instance.defaultSendFunction().function);
    EXPECT_NE(original.context, nullptr);
    Testing::Recorder recorder;
    // A null function is refused even with a valid context.
    EXPECT_EQ(instance.setSendFunction(nullptr, &recorder), AEError::paramErr);
    EXPECT_EQ(instance.setSendFunction(&Testing::Recorder::send, &recorder), AEError::noErr);
    EXPECT_EQ(instance.sendFunction().context, &recorder);
    Script script("current date", instance);
    ASSERT_TRUE(script.execute());
    // Running `current date` sends one event, which shows the script uses the replaced function.
    EXPECT_EQ(recorder.events.size(), 1u);
    // Forwarding to the saved function, as the runner's hook does.
    ASSERT_EQ(instance.setSendFunction(original.function, original.context), AEError::noErr);
    Script again("return (current date) is not missing value", instance);
    auto r = again.execute();
    ASSERT_TRUE(r);
    EXPECT_EQ(stringValue(r.value()), "true");
}

}  // namespace
}  // namespace corvane::Scripting
