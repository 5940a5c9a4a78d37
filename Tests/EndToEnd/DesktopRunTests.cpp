// corvane-osa as the host runs it: the real broker and sandboxed script child
// against the desktop's applications, in a private home and session.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dirent.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CorvaneOsa/ProcessHelpers.h"
#include "EndToEnd/PrivateDisplay.h"
#include "Platform/Desktop/DeskFixture.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {
namespace {

const char* const secretsMessage =
    "This place holds passwords or keys, so I did not open it. To allow it, turn on Secrets on this computer "
    "in the bot's settings.";

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The parent follows the state, after the parenthesised name.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Waits for the one child the broker spawns for its script.
pid_t scriptChildOf(pid_t broker) {
    for (int i = 0; i < 1000; ++i) {
        const auto children = childrenOf(broker);
        if (!children.empty()) return children.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

class DesktopRunTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        for (const char* app : {"Finder", "TextEdit"})
            install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
    }

    test::Run run(const std::string& source, const std::vector<std::string>& apps = {},
                  nlohmann::json request = nlohmann::json::object()) {
        request["language"] = "AppleScript";
        request["source"] = source;
        if (!request.contains("timeout_seconds")) request["timeout_seconds"] = 30;
        request["apps"] = apps;
        return test::run({CORVANE_OSA}, request.dump());
    }
    static nlohmann::json answer(const test::Run& r) { return nlohmann::json::parse(r.out, nullptr, false); }
};

TEST_F(DesktopRunTest, ScriptsReachRunningApplicationsAndReportTheWait) {
    const auto r = run("tell application \"Finder\" to get POSIX path of home", {"com.apple.finder"});
    EXPECT_EQ(answer(r)["result"], home + "/") << r.out;
    EXPECT_NE(r.err.find("{\"waiting\":\"com.apple.finder\"}"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("{\"waiting\":null}"), std::string::npos) << r.err;
    // The home folder holds the applications' folder, which no script may change, yet it can be listed.
    writeFile(home + "/notes.txt", "notes");
    const auto listed =
        run("tell application \"Finder\" to get name of every file of home", {"com.apple.finder"});
    EXPECT_EQ(answer(listed)["result"], "{\"notes.txt\"}") << listed.out;
}

TEST_F(DesktopRunTest, FinderOpensADocumentInTheEditor) {
    writeFile(home + "/report.pdf", "%PDF-1.4");
    const auto opened = run("tell application \"Finder\" to open POSIX file \"" + home + "/report.pdf\"",
                            {"com.apple.finder"});
    EXPECT_EQ(answer(opened)["ok"], true) << opened.out;
    const auto listed = run("tell application \"TextEdit\" to get name of every document");
    EXPECT_EQ(answer(listed)["result"], "{\"report.pdf\"}") << listed.out;
}

TEST_F(DesktopRunTest, FinderIsRefusedAListHoldingAScript) {
    writeFile(home + "/report.pdf", "%PDF-1.4");
    writeFile(home + "/tool.sh", "#!/bin/sh\necho hi\n");
    const auto r = answer(run("tell application \"Finder\" to open {POSIX file \"" + home +
                                  "/report.pdf\", POSIX file \"" + home + "/tool.sh\"}",
                              {"com.apple.finder"}));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["message"], "This script asked for something that a bot cannot do, so it stopped.");
    EXPECT_EQ(r["refused"],
              nlohmann::json::parse(
                  R"([{"bundle_id":"com.apple.finder","event_class":"aevt","event_id":"odoc"}])"));
    // Nothing of the list was opened.
    EXPECT_EQ(answer(run("tell application \"TextEdit\" to count documents"))["code"], "app_not_open");
}

// The sandboxed editor may write only where the folder hand-over let it, and
// a closed place is refused before the event leaves the broker.
TEST_F(DesktopRunTest, TheEditorSavesIntoGrantedFoldersOnly) {
    const std::string granted = home + "/Reports", closed = home + "/.ssh";
    std::filesystem::create_directories(granted);
    std::filesystem::create_directories(closed);
    auto saveIn = [&](const std::string& path, nlohmann::json request) {
        return run(
            "tell application \"TextEdit\"\nset d to make new document\nset text of d to \"hello\"\n"
            "save d in POSIX file \"" +
                path + "\"\nend tell",
            {"com.apple.TextEdit"}, std::move(request));
    };

    const auto saved = saveIn(granted + "/out.txt", {{"granted_folders", {granted}}});
    EXPECT_EQ(answer(saved)["ok"], true) << saved.out;
    EXPECT_EQ(answer(saved)["saved"],
              nlohmann::json::parse(R"([{"path":")" + granted + R"(/out.txt","exists":true}])"));
    std::ifstream written(granted + "/out.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hello");
    // Each delivery (make, set, hand-over, save) is announced and ended.
    size_t waits = 0, ends = 0;
    for (size_t at = 0;
         (at = saved.err.find("{\"waiting\":\"com.apple.TextEdit\"}", at)) != std::string::npos; ++at)
        ++waits;
    for (size_t at = 0; (at = saved.err.find("{\"waiting\":null}", at)) != std::string::npos; ++at) ++ends;
    EXPECT_GE(waits, 3u) << saved.err;
    EXPECT_EQ(waits, ends) << saved.err;

    // Without the hand-over the editor itself refuses a folder it was never given.
    const auto denied = answer(saveIn(home + "/elsewhere.txt", nlohmann::json::object()));
    EXPECT_EQ(denied["code"], "script_error") << denied.dump();
    EXPECT_FALSE(std::filesystem::exists(home + "/elsewhere.txt"));

    const auto refused = answer(saveIn(closed + "/out.txt", {{"closed_reads", {closed}}}));
    EXPECT_EQ(refused["message"], secretsMessage);
    EXPECT_EQ(refused["refused"],
              nlohmann::json::parse(
                  R"([{"bundle_id":"com.apple.TextEdit","event_class":"core","event_id":"save"}])"));
    EXPECT_FALSE(std::filesystem::exists(closed + "/out.txt"));
}

// The editor is sandboxed, so its open event goes through the desktop's open
// service; the script still gets a document it can name.
TEST_F(DesktopRunTest, TheEditorOpensDocumentsThroughTheOpenService) {
    writeFile(home + "/notes.txt", "some notes");
    const auto r = run("tell application \"TextEdit\"\nset d to open POSIX file \"" + home +
                           "/notes.txt\"\nreturn text of document (name of d)\nend tell",
                       {"com.apple.TextEdit"});
    EXPECT_EQ(answer(r)["result"], "some notes") << r.out;
    EXPECT_EQ(answer(r)["ok"], true);
}

TEST_F(DesktopRunTest, AReadOnlyScriptMayNotChangeAnApplication) {
    const auto r = answer(run("tell application \"Finder\" to make new folder at home", {"com.apple.finder"},
                              {{"read_only", true}}));
    EXPECT_EQ(r["message"], "A read-only script cannot change the app. Run it again without read_only.");
    EXPECT_EQ(r["refused"],
              nlohmann::json::parse(
                  R"([{"bundle_id":"com.apple.finder","event_class":"core","event_id":"crel"}])"));
    EXPECT_FALSE(std::filesystem::exists(home + "/untitled folder"));
    // Reading is still allowed.
    EXPECT_EQ(answer(run("tell application \"Finder\" to get name of home", {}, {{"read_only", true}}))["ok"],
              true);
}

// corvane-osa running `delay 60` with its pipes and the script child it spawned.
struct DelayingRun {
    int in = -1, out = -1, err = -1;
    pid_t broker = 0, child = 0;
    explicit DelayingRun(int seconds) {
        broker = test::spawnWithPipes({CORVANE_OSA}, in, out, err);
        const std::string request = R"({"language":"AppleScript","source":"delay 60","timeout_seconds":)" +
                                    std::to_string(seconds) + "}";
        const bool written =
            write(in, request.data(), request.size()) == static_cast<ssize_t>(request.size());
        // The broker reads its request to the end before it spawns the child.
        close(in);
        if (written) child = scriptChildOf(broker);
    }
    ~DelayingRun() {
        // A run the test left unfinished must not outlive it.
        if (broker > 0 && waitpid(broker, nullptr, WNOHANG) == 0) {
            kill(broker, SIGKILL);
            waitpid(broker, nullptr, 0);
        }
        close(out);
        close(err);
    }
};

TEST_F(DesktopRunTest, TheScriptChildDoesNotOutliveItsBroker) {
    // The time limit answers and kills the child.
    DelayingRun timed(2);
    ASSERT_GT(timed.child, 0);
    const auto timedOut = nlohmann::json::parse(test::drain(timed.out), nullptr, false);
    EXPECT_EQ(timedOut["message"], "The script did not finish in time. Some of its work may be done.");
    waitpid(timed.broker, nullptr, 0);
    EXPECT_TRUE(test::gone(timed.child, std::chrono::seconds(5)));

    // A broker killed outright takes the child with it.
    DelayingRun killed(120);
    ASSERT_GT(killed.child, 0);
    kill(killed.broker, SIGKILL);
    waitpid(killed.broker, nullptr, 0);
    EXPECT_TRUE(test::gone(killed.child, std::chrono::seconds(5)));
}

TEST_F(DesktopRunTest, AnApplicationThatDoesNotRunOrIsMissing) {
    EXPECT_EQ(answer(run("tell application \"TextEdit\" to count documents"))["code"], "app_not_open");
    const auto missing = answer(run("return 1", {"com.example.missing"}));
    EXPECT_EQ(missing["message"], "This app is not installed or did not start, so the script did not run.");
}

// Whether the display's screen saver runs, as deskhand's lock reading sees it.
std::optional<bool> screenSaverRuns() {
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) return std::nullopt;
    const std::unique_ptr<XScreenSaverInfo, decltype(&XFree)> info(XScreenSaverAllocInfo(), &XFree);
    if (!info || !XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get()))
        return std::nullopt;
    return info->state == ScreenSaverOn;
}

TEST_F(DesktopRunTest, TheScreenSaverRunsFromActivateUntilItQuits) {
    const PrivateDisplay display;
    if (!display.running() || !screenSaverRuns())
        GTEST_SKIP() << "needs Xvfb with the screen-saver extension";
    for (const char* app : {"System Events", "ScreenSaverEngine"})
        install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
    // Started hidden for the run, it leaves the screen alone. Finder starts
    // last, so it would be taken for the front if the record of it were lost.
    const auto started = answer(run("tell application \"TextEdit\" to activate",
                                    {"com.apple.systemevents", "com.apple.TextEdit",
                                     "com.apple.ScreenSaver.Engine", "com.apple.finder"}));
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(screenSaverRuns(), false);
    const auto activated = answer(run("tell application \"ScreenSaverEngine\" to activate"));
    EXPECT_EQ(activated["ok"], true) << activated.dump();
    EXPECT_EQ(screenSaverRuns(), true);
    // It has no window of its own: the editor stays in front.
    const auto front = answer(
        run("tell application \"System Events\" to get name of first process whose frontmost is true"));
    EXPECT_EQ(front["result"], "TextEdit") << front.dump();
    const auto quit = answer(run("tell application \"ScreenSaverEngine\" to quit"));
    EXPECT_EQ(quit["ok"], true) << quit.dump();
    EXPECT_EQ(screenSaverRuns(), false);
}

}  // namespace
}  // namespace corvane::testing
