// The real broker with its real, sandboxed script child.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CorvaneOsa/Entry.h"
#include "OsaFilter/Broker.h"
#include "ProcessHelpers.h"

namespace corvane {
namespace {

// Escapes quotes, backslashes and newlines in the source, so return "a" becomes return \"a\";
// other control characters go in unescaped. extra is raw JSON placed after the number of seconds,
// so it must bring its own leading comma.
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

// Starts a new process for each request and hands back its standard output alone; exit status and
// error output are dropped.
std::string answerTo(const std::string& request) {
    return test::run({CORVANE_OSA}, request).out;
}

// Neither argument is escaped here. A message with quotes must arrive already escaped, as the do
// shell script rows do with \" inside a raw string, and refused must be a complete JSON array.
std::string refusedWith(const std::string& message, const std::string& refused = "[]") {
    return R"({"ok":false,"result":null,"refused":)" + refused + R"(,"code":"refused","message":")" +
           message + R"("})";
}

TEST(ChildMode, ScriptsRunAndAnswer) {
    struct Row {
        std::string source;
        std::string answer;
    };
    // Whole answers are compared as text, so the order of the keys and the spacing count. A text
    // result comes back bare (a/b), while a list comes back in source form ({1, 2}).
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

    // The language name is matched with its case: "applescript" is refused although the script
    // itself is harmless.
    EXPECT_EQ(answerTo(requestJson("return 1", "", 20, "applescript")),
              refusedWith("This kind of script cannot be checked, so it did not run. Use AppleScript."));
}

TEST(ChildMode, CompileErrorsCarryTheCompilersMessage) {
    const std::string answer = answerTo(requestJson("set x to 1 +* 2"));
    EXPECT_NE(answer.find(R"("code":"refused")"), std::string::npos) << answer;
    // Only the start of the error number is fixed, so -2740 and -2741 would both pass.
    EXPECT_NE(answer.find("(-27"), std::string::npos) << answer;
    EXPECT_NE(answer.find("At: "), std::string::npos) << answer;
}

TEST(ChildMode, TheTimeLimitEndsALoopingScript) {
    // The loop never ends by itself, so only the one-second limit can finish it. The code is
    // result_unknown and not refused, because the script did run.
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
    // The code is script_error, not refused: the read fails inside the script with -5000 and the
    // script ends on that error, which is a different path from an event the gate turns down.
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

// A home with a closed folder and a closed file, a granted folder, and a link elsewhere that points
// into the closed folder.
class ChildPlaces : public ::testing::Test {
  protected:
    // The process id in the folder name keeps test processes that run at the same time apart. Both
    // closed files contain the word SECRET, the marker holdsSecret looks for, and no file or
    // folder name made here contains it, so a path quoted in an error message is not mistaken for
    // a leak.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("osa-child-places-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        for (const char* folder : {"home/.ssh", "home/Documents", "Work", "elsewhere"})
            std::filesystem::create_directories(root / folder);
        std::ofstream(root / "home/.ssh/id_rsa") << "KEY-SECRET";
        std::ofstream(root / "home/Documents/passwords.txt") << "PW-SECRET";
        std::ofstream(root / "home/notes.txt") << "plain";
        std::filesystem::create_symlink(root / "home/.ssh/id_rsa", root / "elsewhere/key");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string at(const std::string& relative) const { return (root / relative).string(); }
    // A granted folder written with a trailing "/" that does not exist must not stop every run.
    std::string places() const {
        return R"(,"closed_reads":[")" + at("home/.ssh") + R"("],"closed_files":[")" +
               at("home/Documents/passwords.txt") + R"("],"granted_folders":[")" + at("Work") + R"(",")" +
               at("Missing") + R"(/"])";
    }
    static bool holdsSecret(const std::string& text) { return text.find("SECRET") != std::string::npos; }

    std::filesystem::path root;
};

// What the script's own process may read and look at, judged by the answer: a refusal is the error a
// denied read gives, and nothing of a secret (content, size, dates) comes back.
TEST_F(ChildPlaces, TheScriptSeesNothingClosedNorOtherProcesses) {
    // The expected text includes the message, so a script that fails with some other error does
    // not pass as denied.
    const std::string denied = R"("code":"script_error","message":"Access not allowed. (-5000))";
    struct Row {
        std::string source;
        std::string expected;  // a part of the answer
    };
    // answerTo starts the broker itself, so its process id is not known when the source is written
    // and the script has to find it. In a status line such as "PPid:", a tab and "1234", the label
    // and the tab take six characters, so the number starts at character 7.
    const std::string brokerEnvironment =
        "set broker to \"\"\n"
        "repeat with p in paragraphs of (read POSIX file \"/proc/self/status\")\n"
        "if p starts with \"PPid:\" then set broker to text 7 thru -1 of p\n"
        "end repeat\n"
        "return read POSIX file (\"/proc/\" & broker & \"/environ\")";
    // "plain" is five bytes, which gives the size of 5. The path /proc/self/../1/environ starts in
    // the script's own entry but leads to another process, so judging a path by its beginning
    // would let it through. Closed files are tried by content, by info and by length, since a size
    // or a date alone would already tell something.
    const Row rows[] = {
        {"return read POSIX file \"" + at("home/notes.txt") + "\"", R"("ok":true,"result":"plain")"},
        {"return size of (info for POSIX file \"" + at("home/notes.txt") + "\")",
         R"("ok":true,"result":"5")"},
        {"return count of (read POSIX file \"/proc/self/status\")", R"("ok":true)"},
        {"read POSIX file \"/proc/1/environ\"", denied},
        {"read POSIX file \"/proc/self/../1/environ\"", denied},
        {"read POSIX file \"/proc/" + std::to_string(getpid()) + "/environ\"", denied},
        {brokerEnvironment, denied},
        {"read POSIX file \"" + at("home/.ssh/id_rsa") + "\"", denied},
        {"read POSIX file \"" + at("elsewhere/key") + "\"", denied},
        {"info for POSIX file \"" + at("home/Documents/passwords.txt") + "\"", denied},
        {"info for POSIX file \"" + at("home/.ssh/id_rsa") + "\"", denied},
        {"info for POSIX file \"" + at("elsewhere/key") + "\"", denied},
        // A closed name that does not exist is not told apart from one that does.
        {"info for POSIX file \"" + at("home/Documents/passwords.txt.old") + "\"", denied},
        {"read POSIX file \"" + at("home/Documents/passwords.txt.old") + "\"", denied},
        {"get eof POSIX file \"" + at("home/Documents/passwords.txt") + "\"", denied},
    };
    for (const auto& row : rows) {
        const std::string answer = answerTo(requestJson(row.source, places()));
        EXPECT_NE(answer.find(row.expected), std::string::npos) << row.source << "\n" << answer;
        // Checked for the allowed rows as well, and over the whole answer, so a secret inside an
        // error message would also fail.
        EXPECT_FALSE(holdsSecret(answer)) << row.source << "\n" << answer;
    }
}

// The sandbox is fixed when it is applied; files the desktop makes afterwards, in folders that hold a
// closed place, are still the script's to read, and names beside a closed file are still closed.
TEST_F(ChildPlaces, FilesMadeAfterTheSandboxAreReadOutsideClosedPlaces) {
    // The script waits for new.txt for up to 400 rounds of 0.05 seconds, about 20 seconds in all,
    // which fits in the 60 seconds the request allows. It reads the other two files only after
    // that one has appeared.
    const std::string source =
        "repeat 400 times\n"
        "try\n"
        "set fresh to read POSIX file \"" +
        at("home/new.txt") +
        "\"\n"
        "exit repeat\n"
        "on error\n"
        "delay 0.05\n"
        "end try\n"
        "end repeat\n"
        "set inner to read POSIX file \"" +
        at("home/Later/inner.txt") +
        "\"\n"
        "try\n"
        "set copied to read POSIX file \"" +
        at("home/Documents/passwords.txt.copy") +
        "\"\n"
        "on error number n\n"
        "set copied to n\n"
        "end try\n"
        "return fresh & \",\" & inner & \",\" & copied";
    int in, out, err;
    // answerTo would return only after the run had ended. Here files must be made in the middle of
    // it, so the process is started by hand.
    const pid_t broker = test::spawnWithPipes({CORVANE_OSA}, in, out, err);
    ASSERT_GT(broker, 0);
    const std::string request = requestJson(source, places(), 60);
    ASSERT_EQ(write(in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    close(in);
    // The files are made once the child's sandbox is whole (its seccomp filter comes last).
    auto sandboxedChild = [broker] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line;
            bool child = false, filtered = false;
            while (std::getline(status, line)) {
                if (line == "PPid:\t" + std::to_string(broker)) child = true;
                if (line == "Seccomp:\t2") filtered = true;
            }
            if (child && filtered) return true;
        }
        return false;
    };
    bool ready = false;
    // Tries up to 1000 times with 10 ms between, so at least ten seconds pass before it gives up.
    for (int i = 0; i < 1000 && !(ready = sandboxedChild()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ready);
    // The order matters: new.txt is what the script waits for, so it is made last. Made earlier,
    // the script could go on to inner.txt or the copy before they exist and fail for the wrong
    // reason.
    std::filesystem::create_directories(root / "home/Later");
    std::ofstream(root / "home/Later/inner.txt") << "inner";
    std::ofstream(root / "home/Documents/passwords.txt.copy") << "PW-SECRET";
    std::ofstream(root / "home/new.txt") << "fresh";
    // Output is read before waitpid, since a process stuck writing to a full pipe would never
    // exit.
    const std::string answer = test::drain(out);
    close(out);
    close(err);
    waitpid(broker, nullptr, 0);
    EXPECT_EQ(answer, R"({"ok":true,"result":"fresh,inner,-5000","refused":[],"code":null,"message":null})");
}

// The child's temporary folder is its own, made for the run and gone after it, however it ends.
TEST(ChildMode, TheTemporaryFolderIsTheRunsOwnAndGoesAfterIt) {
    const std::filesystem::path system =
        std::filesystem::temp_directory_path() / ("osa-child-temporary-" + std::to_string(getpid()));
    std::filesystem::remove_all(system);
    std::filesystem::create_directories(system);
    const char* saved = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the text that getenv pointed to.
    // Afterwards saved serves only to tell an unset variable from an empty one.
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", system.c_str(), 1);

    const std::string answer = answerTo(requestJson("return POSIX path of (path to temporary items)"));
    // Only the beginning is compared, because the rest of the folder's name differs from run to
    // run. It pins the folder to the system temporary folder set above and to the broker's prefix.
    const std::string expected = R"({"ok":true,"result":")" + system.string() + "/" + Broker::temporaryPrefix;
    EXPECT_EQ(answer.substr(0, expected.size()), expected) << answer;
    EXPECT_TRUE(std::filesystem::is_empty(system));

    // Ends a run by the time limit, not by the script's own return, to show that the folder is
    // removed on that path too.
    EXPECT_EQ(answerTo(requestJson("delay 30", "", 1)),
              R"({"ok":false,"result":null,"refused":[],"code":"result_unknown",)"
              R"("message":"The script did not finish in time. Some of its work may be done."})");
    EXPECT_TRUE(std::filesystem::is_empty(system));

    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(system);
}

// A script that takes ever more memory ends with an error of its own, not a crash or a hang.
TEST(ChildMode, AGreedyScriptMeetsTheMemoryLimit) {
    if (!Entry::limitsScriptMemory) GTEST_SKIP() << "no memory limit under the sanitizers";
    // 64u << 20 is 67108864 bytes, or 64 MiB. The variable reaches the started processes through
    // the environment.
    setenv(Entry::scriptMemoryVariable, std::to_string(64u << 20).c_str(), 1);
    const std::string outOfMemory =
        R"x({"ok":false,"result":null,"refused":[],"code":"script_error","message":"Out of memory. (-108)"})x";
    // Two ways of growing. Doubling one character 22 times gives 4194304 characters; at one byte
    // each, sixteen separate copies fill 64 MiB, well short of the 100 asked for. The second
    // script would double its list to 2^40 items, so there a single step has to be stopped.
    for (const char* source :
         {"set s to \"x\"\nrepeat 22 times\nset s to s & s\nend repeat\n"
          "set l to {}\nrepeat 100 times\nset end of l to s\nend repeat\nreturn count of l",
          "set l to {\"0123456789abcdef\"}\nrepeat 40 times\nset l to l & l\nend repeat"}) {
        EXPECT_EQ(answerTo(requestJson(source)), outOfMemory) << source;
    }
    // Cleared so that scripts run by later tests do not inherit the small limit.
    unsetenv(Entry::scriptMemoryVariable);
    EXPECT_EQ(Entry::scriptMemoryLimit(nullptr), Entry::scriptMemory);
    EXPECT_EQ(Entry::scriptMemoryLimit("1000"), 1000u);
    // Anything that is not a plain positive number within range falls back to the default instead
    // of failing. "12k" shows that a number with a tail is not cut to 12, and the twenty-digit
    // value that overflow does not wrap round.
    for (const char* ignored : {"", "x", "0", "-5", "12k", "99999999999999999999", "2147483648"})
        EXPECT_EQ(Entry::scriptMemoryLimit(ignored), Entry::scriptMemory) << ignored;
}

}  // namespace
}  // namespace corvane
