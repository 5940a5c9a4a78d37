// The real broker with its real, sandboxed script child.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProcessHelpers.h"

namespace corvane {
namespace {

std::string requestJson(const std::string& source, const std::string& extra = "", int seconds = 20,
                        const std::string& language = "AppleScript") {
    std::string escaped;
    for (char c : source) {
        if (c == '"' || c == '\\') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return R"({"language":")" + language + R"(","source":")" + escaped + R"(","timeout_seconds":)" +
           std::to_string(seconds) + extra + "}";
}

std::string answerTo(const std::string& request) {
    return test::run({CORVANE_OSA}, request).out;
}

std::string refusedWith(const std::string& message, const std::string& refused = "[]") {
    return R"({"ok":false,"result":null,"refused":)" + refused + R"(,"code":"refused","message":")" +
           message + R"("})";
}

TEST(ChildMode, ScriptsRunAndAnswer) {
    struct Row {
        std::string source;
        std::string answer;
    };
    const Row rows[] = {
        {"return \"a/b\"", R"({"ok":true,"result":"a/b","refused":[],"code":null,"message":null})"},
        {"return {1, 2}", R"({"ok":true,"result":"{1, 2}","refused":[],"code":null,"message":null})"},
        {"use framework \"Foundation\"\nreturn 1",
         refusedWith(
             "This script loads outside code, so it cannot be checked and it did not run. Use the commands "
             "of the app.")},
        {"do shell script \"ls\"",
         refusedWith(R"(The script stopped at \"do shell script\". Use desktop_run for a command.)",
                     R"([{"bundle_id":null,"event_class":"syso","event_id":"exec"}])")},
        // A refusal the script catches still ends the run as refused.
        {"try\ndo shell script \"ls\"\non error\nend try\nreturn 5",
         refusedWith(R"(The script stopped at \"do shell script\". Use desktop_run for a command.)",
                     R"([{"bundle_id":null,"event_class":"syso","event_id":"exec"}])")},
    };
    for (const Row& row : rows) EXPECT_EQ(answerTo(requestJson(row.source)), row.answer) << row.source;

    EXPECT_EQ(answerTo(requestJson("return 1", "", 20, "applescript")),
              refusedWith("This kind of script cannot be checked, so it did not run. Use AppleScript."));
}

TEST(ChildMode, CompileErrorsCarryTheCompilersMessage) {
    const std::string answer = answerTo(requestJson("set x to 1 +* 2"));
    EXPECT_NE(answer.find(R"("code":"refused")"), std::string::npos) << answer;
    EXPECT_NE(answer.find("(-27"), std::string::npos) << answer;
    EXPECT_NE(answer.find("At: "), std::string::npos) << answer;
}

TEST(ChildMode, TheTimeLimitEndsALoopingScript) {
    EXPECT_EQ(answerTo(requestJson("repeat\nend repeat", "", 1)),
              R"({"ok":false,"result":null,"refused":[],"code":"result_unknown",)"
              R"("message":"The script did not finish in time. Some of its work may be done."})");
}

TEST(ChildMode, TheSandboxIsInForceOrNothingRuns) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "osa-child-sandbox";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "real");
    std::ofstream(folder / "real/secret.txt") << "key";
    std::ofstream(folder / "open.txt") << "hello";

    // Reading a closed file from the script's own process meets the sandbox.
    const std::string closedFile = R"(,"closed_files":[")" + (folder / "real/secret.txt").string() + R"("])";
    std::string answer = answerTo(
        requestJson("read POSIX file \"" + (folder / "real/secret.txt").string() + "\"", closedFile));
    EXPECT_NE(answer.find(R"("code":"script_error")"), std::string::npos) << answer;
    EXPECT_NE(answer.find("-5000"), std::string::npos) << answer;
    // Other files are still read.
    answer = answerTo(
        requestJson("return read POSIX file \"" + (folder / "open.txt").string() + "\"", closedFile));
    EXPECT_EQ(answer, R"({"ok":true,"result":"hello","refused":[],"code":null,"message":null})");

    // A closed place the sandbox cannot place (a relative path): the script does not run.
    EXPECT_EQ(answerTo(requestJson("return 1", R"(,"closed_reads":["relative/place"])")),
              refusedWith("This script could not be checked, so it did not run."));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
