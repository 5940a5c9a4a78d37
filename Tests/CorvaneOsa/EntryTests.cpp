/*
 * Checks how requests are decoded, how the mode and the time limit are chosen, and what is
 * answered when a request or a child fails. Decoding, mode and limit are called directly; the
 * other tests start a program, feed it input on standard input and look at its output. Folders
 * such as the desk reach those programs through environment variables, so a test that sets HOME or
 * CORVANE_DESK has to put it back before the next one runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CorvaneOsa/Entry.h"
#include "CorvaneOsa/Request.h"
#include "ProcessHelpers.h"

namespace corvane {
namespace {

// Compared as whole text, so key order and spacing are part of what is fixed.
const std::string notARequest =
    R"({"ok":false,"result":null,"refused":[],"code":"refused","message":"This request could not be read."})";

TEST(Request, Decoding) {
    auto minimal = Request::decode(R"({"language":"AppleScript","source":"return 1","timeout_seconds":30})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->timeout_seconds, 30);
    EXPECT_FALSE(minimal->apps);
    EXPECT_FALSE(minimal->read_only);

    // An optional key that is null counts as absent, and the unknown key "other" is ignored. 30.0
    // is accepted as a time because it is a whole number; 30.5 is among the unreadable cases
    // below.
    auto withNulls = Request::decode(
        R"({"language":"AppleScript","source":"","timeout_seconds":30.0,"apps":null,"read_only":null,"other":[1]})");
    ASSERT_TRUE(withNulls);
    EXPECT_FALSE(withNulls->apps);

    auto full = Request::decode(
        R"({"language":"AppleScript","source":"s","timeout_seconds":-5,"apps":["com.apple.finder"],)"
        R"("closed_reads":["/a"],"closed_files":["/b"],"closed_writes":["/c"],"granted_folders":["/d"],)"
        R"("read_only":true,"screen_on":false})");
    ASSERT_TRUE(full);
    // Decoding keeps a negative time as it is. Bringing it into range is the work of Entry::limit.
    EXPECT_EQ(full->timeout_seconds, -5);
    EXPECT_EQ(*full->apps, std::vector<std::string>{"com.apple.finder"});
    EXPECT_EQ(*full->granted_folders, std::vector<std::string>{"/d"});
    EXPECT_EQ(full->read_only, true);

    // The cases are text that is no JSON object, a required key left out, and values of the wrong
    // type. 9223372036854775808 is one more than a signed 64-bit integer holds, while the largest
    // that fits is accepted at the end of this test.
    const char* unreadable[] = {
        "",
        "[]",
        "null",
        R"({"source":"s","timeout_seconds":1})",
        R"({"language":"AppleScript","timeout_seconds":1})",
        R"({"language":"AppleScript","source":"s"})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":null})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":"30"})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":30.5})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":1e30})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":9223372036854775808})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":1,"apps":"Finder"})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":1,"apps":[1]})",
        R"({"language":"AppleScript","source":"s","timeout_seconds":1,"read_only":"yes"})",
        R"({"language":5,"source":"s","timeout_seconds":1})",
    };
    for (const char* text : unreadable) EXPECT_FALSE(Request::decode(text)) << text;
    // Only white space may follow the request; a NUL byte is not the end of it.
    const std::string request = R"({"language":"AppleScript","source":"s","timeout_seconds":1})";
    EXPECT_TRUE(Request::decode(request + " \t\r\n"));
    // The lengths are given because a plain literal would end at its first NUL: "\0garbage" is one
    // NUL and seven letters, so 8.
    for (const std::string& tail :
         {std::string("\0", 1), std::string("\0garbage", 8), std::string(" x"), std::string("{}")})
        EXPECT_FALSE(Request::decode(request + tail)) << tail;
    EXPECT_TRUE(Request::decode(R"({"language":"x","source":"s","timeout_seconds":9223372036854775807})"));
}

// Every case of the JSON parsing suite is either a request or unreadable,
// never a crash; none of them is an object with the required keys.
TEST(Request, JsonTestSuiteNeverCrashes) {
    const std::filesystem::path folder =
        std::filesystem::path(CORVANE_TESTDATA) / "JSONTestSuite/test_parsing";
    ASSERT_TRUE(std::filesystem::exists(folder));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Binary mode and copying the buffer keep the bytes exactly as they are, which matters for
        // cases that are not valid text.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(Request::decode(text.str())) << entry.path();
        ++files;
    }
    // Without a count, an empty folder would pass with nothing decoded.
    EXPECT_GT(files, 300);
}

TEST(Entry, ModesAndLimits) {
    using Entry::Mode;
    // Arguments are matched whole, so "--automation=1" changes nothing, and --automation wins when
    // both switches are given.
    EXPECT_EQ(Entry::mode({"corvane-osa"}), Mode::broker);
    EXPECT_EQ(Entry::mode({"corvane-osa", "--script-process"}), Mode::scriptProcess);
    EXPECT_EQ(Entry::mode({"corvane-osa", "--script-process", "--automation"}), Mode::automation);
    EXPECT_EQ(Entry::mode({"--automation"}), Mode::automation);  // the program path counts too
    EXPECT_EQ(Entry::mode({"corvane-osa", "--automation=1"}), Mode::broker);

    // The limit is held between 1 and 600 seconds: 0 and -7 become 1, and 601 becomes 600.
    EXPECT_EQ(Entry::limit(0), 1);
    EXPECT_EQ(Entry::limit(-7), 1);
    EXPECT_EQ(Entry::limit(30), 30);
    EXPECT_EQ(Entry::limit(600), 600);
    EXPECT_EQ(Entry::limit(601), 600);
    EXPECT_EQ(Entry::limit(INT64_MAX), 600);
}

TEST(Entry, UnreadableRequestsGiveTheFixedAnswer) {
    // The last input is a complete request followed by a NUL and more text; it must not run as if
    // it ended at the NUL. A refusal is told in the JSON alone, so the exit status stays 0 and the
    // error output empty.
    for (const std::string& input :
         {std::string(""), std::string("not json"), std::string("[1,2]"),
          std::string(R"({"language":"AppleScript"})"),
          std::string(R"({"language":"AppleScript","source":"s","timeout_seconds":"30"})"),
          std::string(R"({"language":"AppleScript","source":"return 1","timeout_seconds":9})") +
              std::string("\0garbage", 8)}) {
        auto r = test::run({CORVANE_OSA}, input);
        EXPECT_EQ(r.out, notARequest) << input;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Entry, AutomationProbe) {
    char folder[] = "/tmp/osa-desk-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    // The started program finds automation.json through this variable, so it must be set before
    // the first run.
    ASSERT_EQ(setenv("CORVANE_DESK", folder, 1), 0);
    std::ofstream(std::string(folder) + "/automation.json")
        << R"({"com.apple.finder":"granted","com.apple.Terminal":"denied"})";

    // An app named twice is answered once.
    auto r = test::run({CORVANE_OSA, "--automation"}, R"(["com.apple.finder","com.apple.finder"])");
    EXPECT_EQ(r.out, R"({"com.apple.finder":"granted"})");
    // Names are matched without regard to case: com.apple.terminal finds the entry for
    // com.apple.Terminal, and the answer keeps the spelling that was asked for. An app with no
    // entry is "not_asked". The answer keeps the order of the question.
    r = test::run({CORVANE_OSA, "--automation"}, R"(["com.apple.terminal","com.apple.mail"])");
    EXPECT_EQ(r.out, R"({"com.apple.terminal":"denied","com.apple.mail":"not_asked"})");
    for (const char* input : {"", "[]", "{"})
        EXPECT_EQ(test::run({CORVANE_OSA, "--automation"}, input).out, "{}");
    EXPECT_EQ(r.status, 0);

    unsetenv("CORVANE_DESK");
    std::filesystem::remove_all(folder);
}

// The session folder and the application folders are the desktop's trusted
// state: the gate keeps them closed to writes though the request names no
// place at all.
TEST(Entry, TheDesktopsTrustedStateIsClosedToWritesWhateverTheRequestSays) {
    char folder[] = "/tmp/osa-trust-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string root = folder, home = root + "/home", desk = root + "/desk";
    std::filesystem::create_directories(home + "/Applications/Terminal.app/Contents/MacOS");
    std::filesystem::create_directories(home + "/Work");
    std::filesystem::create_directory(desk);
    std::filesystem::permissions(desk, std::filesystem::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the text getenv returned.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("CORVANE_DESK", desk.c_str(), 1);

    // The flag says whether a write there must be refused. app-1.json is never created, so a
    // closed place covers names that do not exist yet; Work lies in the same home and stays open.
    const std::pair<std::string, bool> cases[] = {
        {desk + "/automation.json", true},
        {desk + "/app-1.json", true},
        {home + "/Applications/Terminal.app/Contents/MacOS/Terminal", true},
        {"/Applications/Terminal.app", true},
        {home + "/Work/notes.txt", false},
    };
    for (const auto& [path, closed] : cases) {
        // The path reaches the child as a granted folder, so the refused rows also show that a
        // grant does not open these places. {path} becomes a JSON array with one element.
        const nlohmann::json request = {{"language", "AppleScript"},
                                        {"source", "delete-paths"},
                                        {"timeout_seconds", 30},
                                        {"granted_folders", {path}}};
        const auto r = test::run({OSA_TEST_BROKER, OSA_TEST_CHILD}, request.dump());
        // With exceptions turned off, output that is not JSON yields a discarded value instead of
        // throwing.
        const auto answer = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_EQ(answer["refused"].size(), closed ? 1u : 0u) << path << ": " << r.out;
        // Not refused, the event goes to the application (which does not run).
        if (!closed) {
            EXPECT_EQ(answer["result"], "S") << r.out;
        }
    }

    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("CORVANE_DESK");
    std::filesystem::remove_all(root);
}

TEST(Entry, TimeLimitAnswersOnceAndKillsTheChild) {
    char folder[] = "/tmp/osa-limit-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string pidFile = std::string(folder) + "/child.pid";
    // A time of 0 is raised to one second by Entry::limit, which keeps the test short. The pid
    // file's path goes in as the granted folder.
    const std::string request = R"({"language":"AppleScript","source":"watch-broker","timeout_seconds":0,)"
                                R"("granted_folders":[")" +
                                pidFile + R"("]})";
    auto r = test::run({OSA_TEST_BROKER, OSA_TEST_CHILD}, request);
    // The comparison covers the whole output, so a second answer after the first would fail it.
    EXPECT_EQ(r.out, R"({"ok":false,"result":null,"refused":[],"code":"result_unknown",)"
                     R"("message":"The script did not finish in time. Some of its work may be done."})");
    // On a loaded machine the limit may pass before the child wrote its
    // process id; then there is nothing left to look for.
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    if (child > 0) {
        EXPECT_TRUE(test::gone(child, std::chrono::seconds(5)));
    }
    std::filesystem::remove_all(folder);
}

TEST(Entry, ChildFailuresAndMissingProgram) {
    // The crash happens after the child has started and may have done some work, so its result is
    // unknown. With an empty or missing program nothing ran, and the answer is a plain refusal.
    const std::string request = R"({"language":"AppleScript","source":"crash","timeout_seconds":30})";
    auto r = test::run({OSA_TEST_BROKER, OSA_TEST_CHILD}, request);
    EXPECT_EQ(r.out, R"({"ok":false,"result":null,"refused":[],"code":"result_unknown",)"
                     R"("message":"The script stopped before it finished. Some of its work may be done."})");
    r = test::run({OSA_TEST_BROKER, ""}, request);
    EXPECT_EQ(r.out, R"({"ok":false,"result":null,"refused":[],"code":"refused",)"
                     R"("message":"This script could not be checked, so it did not run."})");
    r = test::run({OSA_TEST_BROKER, "/nonexistent"}, request);
    EXPECT_EQ(r.out, R"({"ok":false,"result":null,"refused":[],"code":"refused",)"
                     R"("message":"This script could not be checked, so it did not run."})");
}

}  // namespace
}  // namespace corvane
