#include <gtest/gtest.h>

#include <deque>

#include "AppleEvents/Flatten.h"
#include "OsaFilter/ScriptRunner.h"
#include "OsaFilter/Wire.h"

namespace corvane {
namespace {

// A link that answers every request from a queue of canned frames, or with
// the function given, and records what it was asked.
struct ScriptedLink : GateLink {
    std::function<std::optional<FrameData>(uint8_t, std::span<const uint8_t>)> answer;
    std::vector<uint8_t> kinds;
    std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) override {
        kinds.push_back(kind);
        return answer ? answer(kind, body) : std::nullopt;
    }
};

FrameData sent(OSStatus status, const std::optional<Descriptor>& reply = std::nullopt) {
    FrameData f{FrameKind::sent, {}};
    appendNumber(f.body, status);
    if (reply) {
        auto flat = flatten(*reply);
        f.body.insert(f.body.end(), flat->begin(), flat->end());
    }
    return f;
}

FrameData refusedFrame(const RefusedEvent& r) {
    auto json = *encode(r);
    return FrameData{FrameKind::refused, Bytes(json.begin(), json.end())};
}

Descriptor replyWith(const Descriptor& result) {
    Descriptor reply = Descriptor::record();
    reply.put(Keyword::directObject, result);
    return reply;
}

// Every application counts as running, so events go out instead of launching.
Scripting::Services everythingRuns() {
    Scripting::Services services;
    services.isRunning = [](std::string_view) { return true; };
    return services;
}

ScriptAnswer runScript(ScriptedLink& link, const std::string& source,
                       std::string_view language = "AppleScript") {
    ScriptRunner runner(link, everythingRuns());
    return runner.run(language, source);
}

TEST(ScriptRunner, LanguageMustBeAppleScriptExactly) {
    ScriptedLink link;
    auto answer = runScript(link, "return 1", "applescript");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, "refused");
    EXPECT_EQ(answer.message, "This kind of script cannot be checked, so it did not run. Use AppleScript.");
}

TEST(ScriptRunner, ResultsAsText) {
    ScriptedLink link;
    struct Row {
        const char* source;
        std::optional<std::string> result;
    };
    const Row rows[] = {
        {"return \"a/b\"", "a/b"},
        {"return 2 + 3", "5"},
        {"return {1, 2, \"x\"}", "{1, 2, \"x\"}"},
        {"return {a:1}", "{a:1}"},
    };
    for (const Row& row : rows) {
        auto answer = runScript(link, row.source);
        EXPECT_TRUE(answer.ok) << row.source << " " << answer.message.value_or("");
        EXPECT_EQ(answer.result, row.result) << row.source;
        EXPECT_EQ(answer.code, std::nullopt);
        EXPECT_TRUE(answer.refused.empty());
    }
}

TEST(ScriptRunner, CompileErrorsAndOutsideCode) {
    ScriptedLink link;
    auto answer = runScript(link, "return (1 +");
    EXPECT_EQ(answer.code, "refused");
    ASSERT_TRUE(answer.message);
    EXPECT_NE(answer.message->find("(-27"), std::string::npos) << *answer.message;

    answer = runScript(link, "use framework \"Foundation\"\nreturn 1");
    EXPECT_EQ(answer.message,
              "This script loads outside code, so it cannot be checked and it did not run. Use the commands "
              "of the app.");
    EXPECT_TRUE(link.kinds.empty());  // nothing was sent for either script
}

TEST(ScriptRunner, DeliveredEventsAndTheirReplies) {
    ScriptedLink link;
    link.answer = [](uint8_t kind, std::span<const uint8_t>) -> std::optional<FrameData> {
        EXPECT_EQ(kind, FrameKind::event);
        return sent(0, replyWith(Descriptor::text("Macintosh HD")));
    };
    auto answer = runScript(link, "tell application \"Finder\" to get name of startup disk");
    EXPECT_TRUE(answer.ok) << answer.message.value_or("");
    EXPECT_EQ(answer.result, "Macintosh HD");

    // Malformed answers to a delivered event give -1702 to the script.
    for (const FrameData& bad : {FrameData{FrameKind::sent, {0, 0}}, FrameData{FrameKind::sent, {0, 1, 0, 0}},
                                 FrameData{FrameKind::sent, {0, 0, 0, 0, 'j', 'u', 'n', 'k'}}}) {
        link.answer = [&](uint8_t, std::span<const uint8_t>) -> std::optional<FrameData> { return bad; };
        answer = runScript(link, "tell application \"Finder\" to get name of startup disk");
        EXPECT_EQ(answer.code, "script_error");
        ASSERT_TRUE(answer.message);
        EXPECT_NE(answer.message->find("-1702"), std::string::npos) << *answer.message;
    }
}

TEST(ScriptRunner, RefusalsWinEvenWhenTheScriptCatchesThem) {
    ScriptedLink link;
    const RefusedEvent exec{std::nullopt, "syso", "exec", false};
    link.answer = [&](uint8_t, std::span<const uint8_t>) -> std::optional<FrameData> {
        return refusedFrame(exec);
    };
    auto answer = runScript(link,
                            "try\n do shell script \"ls\"\non error\nend try\n"
                            "try\n do shell script \"ls\"\non error\nend try\nreturn 1");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, "refused");
    EXPECT_EQ(answer.refused, std::vector<RefusedEvent>{exec});

    // A broken link refuses everything as unread.
    ScriptedLink broken;
    answer = runScript(broken, "tell application \"Finder\" to get name of startup disk");
    EXPECT_EQ(answer.refused, std::vector<RefusedEvent>{RefusedEvent::unread()});
}

TEST(ScriptRunner, LocalEventsAreCheckedAfterwards) {
    ScriptedLink link;
    bool passes = true;
    link.answer = [&](uint8_t kind, std::span<const uint8_t> body) -> std::optional<FrameData> {
        if (kind == FrameKind::event) return FrameData{FrameKind::local, {}};
        EXPECT_EQ(kind, FrameKind::replyCheck);
        EXPECT_FALSE(body.empty());
        if (passes) return FrameData{FrameKind::passes, {}};
        return refusedFrame(RefusedEvent{std::nullopt, "misc", "curd", false});
    };
    auto answer = runScript(link, "return (current date) is not missing value");
    EXPECT_TRUE(answer.ok) << answer.message.value_or("");
    passes = false;
    answer = runScript(link, "return current date");
    EXPECT_EQ(answer.code, "refused");
    EXPECT_EQ(answer.refused, (std::vector<RefusedEvent>{{std::nullopt, "misc", "curd", false}}));
}

TEST(ScriptRunner, ErrorsFromApplications) {
    ScriptedLink link;
    link.answer = [&](uint8_t, std::span<const uint8_t>) -> std::optional<FrameData> { return sent(-1743); };
    auto answer = runScript(link, "tell application \"Finder\" to get name of startup disk");
    EXPECT_EQ(answer.code, "automation_denied");
    EXPECT_TRUE(answer.refused.empty());

    // An application that is not running and may not be started from the child.
    ScriptRunner runner(link);
    answer = runner.run("AppleScript", "tell application \"Finder\" to get name of startup disk");
    EXPECT_EQ(answer.code, "app_not_open");
    EXPECT_EQ(answer.message,
              "An app that this script uses is not open. Name the app in apps, then run the script again.");
}

Scripting::ErrorRecord error(std::string message, int32_t number, uint32_t location, uint32_t length) {
    Scripting::ErrorRecord e;
    e.number = number;
    e.message = std::move(message);
    e.range = Scripting::ErrorRecord::Range{location, length};
    return e;
}

TEST(ScriptRunner, ErrorText) {
    const std::string longPart(201, 'x');
    struct Row {
        std::optional<Scripting::ErrorRecord> info;
        std::string source;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {std::nullopt, "x", std::nullopt},
        {error("", 5, 0, 1), "x", std::nullopt},
        {error("hello", 0, 0, 7), "\"hello\"", "hello"},
        {error("Bad thing", -2741, 4, 10), "set  \tx to\n  y", "Bad thing (-2741) At: x to y"},
        {error("Bad", 1, 0, 0), "abc", "Bad (1)"},
        {error("Bad", 1, 2, 5), "abc", "Bad (1)"},  // the range does not map onto the source
        {error("Bad", 1, 0, 201), longPart, "Bad (1) At: " + std::string(199, 'x') + "\xE2\x80\xA6"},
        {error("Bad", 1, 0, 200), std::string(200, 'y'), "Bad (1) At: " + std::string(200, 'y')},
        // Ranges count UTF-16 units: the emoji is two of them.
        {error("Bad", 1, 3, 3), "\xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9", "Bad (1) At: \xC3\xA9t\xC3\xA9"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ScriptRunner::errorText(row.info, row.source), row.text) << row.source;

    Scripting::ErrorRecord brief = error("long message", 0, 0, 0);
    brief.briefMessage = "brief";
    EXPECT_EQ(ScriptRunner::errorText(brief, ""), "brief");
}

TEST(ScriptCheck, Marks) {
    const std::string compiled = "xxFasdUASyy", framework = "..frmk..";
    auto bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(ScriptCheck::loadsFramework(bytes(framework)));
    EXPECT_FALSE(ScriptCheck::loadsFramework(bytes(compiled)));
    EXPECT_FALSE(ScriptCheck::replyPasses(bytes(compiled)));
    EXPECT_TRUE(ScriptCheck::replyPasses(bytes(framework)));
    EXPECT_FALSE(ScriptCheck::replyPasses(std::nullopt));
}

}  // namespace
}  // namespace corvane
