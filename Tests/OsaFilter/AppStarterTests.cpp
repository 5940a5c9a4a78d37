#include "OsaFilter/AppStarter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "AppleEvents/FileReference.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane {
namespace {

using Outcome = AppStarter::Outcome;

// A workspace with a fixed set of installed and running applications that
// records what it is asked to do.
struct FakeWorkspace : Desktop::Workspace {
    std::map<std::string, std::string> installed;  // bundle id -> bundle path
    std::vector<std::string> running;
    std::vector<std::string> launched;
    bool launchWorks = true;
    int calls = 0;

    std::vector<Desktop::RunningApplication> runningApplications(const std::string& id) override {
        ++calls;
        std::vector<Desktop::RunningApplication> out;
        for (const auto& r : running)
            if (r == id) out.push_back({1, r, std::nullopt, std::nullopt});
        return out;
    }
    std::optional<Desktop::RunningApplication> runningApplication(pid_t) override { return std::nullopt; }
    std::vector<Desktop::RunningApplication> runningApplications() override { return {}; }
    std::optional<std::string> urlForApplication(const std::string& id) override {
        ++calls;
        auto it = installed.find(id);
        if (it == installed.end()) return std::nullopt;
        return fileURLText(it->second) + "/";
    }
    bool launchHidden(const std::string& url, std::chrono::milliseconds wait) override {
        ++calls;
        EXPECT_EQ(wait, std::chrono::seconds(30));
        launched.push_back(url);
        return launchWorks;
    }
    OSStatus openDocuments(const std::vector<std::string>&, const std::string&,
                           std::chrono::milliseconds) override {
        return AEError::procNotFound;
    }
};

class AppStarterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/cvstart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        userApp = home + "/Applications/Mine.app";
        std::filesystem::create_directories(userApp + "/Contents");
        std::filesystem::create_directories(home + "/Work/Linked.app/Contents");
        std::filesystem::create_directory_symlink(home + "/Work/Linked.app",
                                                  home + "/Applications/Linked.app");
        workspace.installed = {{"com.example.system", "/Applications/Tool.app"},
                               {"com.example.core", "/System/Library/CoreServices/Core.app"},
                               {"com.example.mine", userApp},
                               {"com.example.loose", home + "/Downloads/Loose.app"},
                               {"com.example.linked", home + "/Applications/Linked.app"},
                               {"com.example.data", "/System/Volumes/Data/Applications/Data.app"},
                               {"com.apple.loginwindow", "/System/Library/CoreServices/loginwindow.app"}};
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    Outcome start(const std::vector<std::string>& apps, const std::vector<std::string>& granted = {}) {
        return AppStarter::real(granted, workspace, home).start(apps);
    }

    std::string home, userApp;
    FakeWorkspace workspace;
};

TEST_F(AppStarterTest, StartsInstalledApplicationsFromStandardPlaces) {
    EXPECT_EQ(start({"com.example.system", "com.example.core", "com.example.mine"}), Outcome::started);
    EXPECT_EQ(workspace.launched, (std::vector<std::string>{"file:///Applications/Tool.app/",
                                                            "file:///System/Library/CoreServices/Core.app/",
                                                            fileURLText(userApp) + "/"}));
}

TEST_F(AppStarterTest, AnEmptyListTouchesNothing) {
    EXPECT_EQ(start({}), Outcome::started);
    EXPECT_EQ(workspace.calls, 0);
}

TEST_F(AppStarterTest, RefusalsAndTheirOutcomes) {
    const struct {
        const char* name;
        std::vector<std::string> apps;
        std::vector<std::string> granted;
        Outcome expected;
    } cases[] = {
        {"closed target, though installed", {"com.apple.LoginWindow"}, {}, Outcome::notInstalled},
        {"not installed", {"com.example.none"}, {}, Outcome::notInstalled},
        {"outside the standard places", {"com.example.loose"}, {}, Outcome::notInstalled},
        {"data volume prefix", {"com.example.data"}, {}, Outcome::notInstalled},
        {"a link in the application folder to a bundle outside",
         {"com.example.linked"},
         {},
         Outcome::notInstalled},
        {"granted folder is the app's folder",
         {"com.example.mine"},
         {home + "/Applications"},
         Outcome::changeable},
        {"granted folder is a parent", {"com.example.mine"}, {home}, Outcome::changeable},
        {"granted folder inside the bundle",
         {"com.example.mine"},
         {userApp + "/Contents"},
         Outcome::changeable},
        {"granted root", {"com.example.system"}, {"/"}, Outcome::changeable},
        {"granted in other letter case", {"com.example.system"}, {"/APPLICATIONS"}, Outcome::changeable},
        {"granted sibling is fine", {"com.example.mine"}, {home + "/Applications2"}, Outcome::started},
        {"relative granted entries are dropped", {"com.example.mine"}, {"Applications"}, Outcome::started},
    };
    for (const auto& c : cases) {
        workspace.launched.clear();
        EXPECT_EQ(start(c.apps, c.granted), c.expected) << c.name;
        if (c.expected != Outcome::started) {
            EXPECT_TRUE(workspace.launched.empty()) << c.name;
        }
    }
}

TEST_F(AppStarterTest, RunningApplicationsAreAcceptedWherever) {
    workspace.running = {"com.example.loose", "com.example.mine"};
    EXPECT_EQ(start({"com.example.loose", "com.example.mine"}, {home}), Outcome::started);
    EXPECT_TRUE(workspace.launched.empty());
}

TEST_F(AppStarterTest, TheFirstFailureEndsTheList) {
    workspace.launchWorks = false;
    EXPECT_EQ(start({"com.example.system", "com.example.mine"}), Outcome::notInstalled);
    EXPECT_EQ(workspace.launched, std::vector<std::string>{"file:///Applications/Tool.app/"});
    workspace.launchWorks = true;
    workspace.launched.clear();
    EXPECT_EQ(start({"com.example.none", "com.example.system"}), Outcome::notInstalled);
    EXPECT_TRUE(workspace.launched.empty());
}

TEST_F(AppStarterTest, HomeIsTakenAsItsRealPath) {
    const std::string link = home + "-link";
    std::filesystem::create_directory_symlink(home, link);
    EXPECT_EQ(AppStarter::real({}, workspace, link).start({"com.example.mine"}), Outcome::started);
    std::filesystem::remove(link);
}

}  // namespace
}  // namespace corvane
