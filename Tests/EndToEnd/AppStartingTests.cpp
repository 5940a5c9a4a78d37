// The broker starts the request's apps on the desktop before its child, and
// answers for apps it cannot or may not start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CorvaneOsa/ProcessHelpers.h"
#include "Platform/Desktop/DeskFixture.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {
namespace {

class AppStartingTest : public PrivateDesk {
  protected:
    nlohmann::json runBroker(const std::vector<std::string>& apps,
                             const std::vector<std::string>& granted = {}) {
        const nlohmann::json request = {{"language", "AppleScript"},
                                        {"source", "answer"},
                                        {"timeout_seconds", 30},
                                        {"apps", apps},
                                        {"granted_folders", granted}};
        const auto run = test::run({OSA_TEST_BROKER, OSA_TEST_CHILD}, request.dump());
        EXPECT_EQ(run.status, 0);
        return nlohmann::json::parse(run.out, nullptr, false);
    }
    void installFinder() { install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/Finder.app"); }
};

TEST_F(AppStartingTest, StartsNamedAppsHiddenBeforeTheChild) {
    installFinder();
    const auto answer = runBroker({"com.apple.finder"});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    // The broker's output ended although the application lives on.
    const auto running = Desktop::systemWorkspace().runningApplications("com.apple.finder");
    ASSERT_EQ(running.size(), 1u);
    // Already running: started again by nobody.
    EXPECT_EQ(runBroker({"com.apple.finder"})["ok"], true);
    EXPECT_EQ(Desktop::systemWorkspace().runningApplications("com.apple.finder"), running);
}

TEST_F(AppStartingTest, MissingOrChangeableAppsStopTheRun) {
    installFinder();
    const auto missing = runBroker({"com.apple.finder", "com.example.missing"});
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["message"], "This app is not installed or did not start, so the script did not run.");
    for (const auto& app : Desktop::systemWorkspace().runningApplications()) kill(app.pid, SIGTERM);
    for (int i = 0; i < 200 && !othersGone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto changeable = runBroker({"com.apple.finder"}, {home + "/Applications"});
    EXPECT_EQ(changeable["ok"], false);
    EXPECT_EQ(
        changeable["message"],
        "This app lies in a folder where a bot can change files, so it did not start and the script did not "
        "run. Use an app in /Applications.");
    EXPECT_TRUE(Desktop::systemWorkspace().runningApplications().empty());
    EXPECT_EQ(runBroker({"com.apple.loginwindow"})["ok"], false);
}

}  // namespace
}  // namespace corvane::testing
