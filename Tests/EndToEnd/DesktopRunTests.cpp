// corvane-osa as the host runs it: the real broker and sandboxed script child
// against the desktop's applications, in a private home and session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CorvaneOsa/ProcessHelpers.h"
#include "Platform/Desktop/DeskFixture.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {
namespace {

class DesktopRunTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        for (const char* app : {"Finder", "TextEdit"})
            install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
    }

    test::Run run(const std::string& source, const std::vector<std::string>& apps = {}) {
        const nlohmann::json request = {
            {"language", "AppleScript"}, {"source", source}, {"timeout_seconds", 30}, {"apps", apps}};
        return test::run({CORVANE_OSA}, request.dump());
    }
    static nlohmann::json answer(const test::Run& r) { return nlohmann::json::parse(r.out, nullptr, false); }
};

TEST_F(DesktopRunTest, ScriptsReachRunningApplicationsAndReportTheWait) {
    const auto r = run("tell application \"Finder\" to get POSIX path of home", {"com.apple.finder"});
    EXPECT_EQ(answer(r)["result"], home + "/") << r.out;
    EXPECT_NE(r.err.find("{\"waiting\":\"com.apple.finder\"}"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("{\"waiting\":null}"), std::string::npos) << r.err;
}

TEST_F(DesktopRunTest, FinderOpensADocumentInTheEditor) {
    writeFile(home + "/report.pdf", "%PDF-1.4");
    const auto opened = run("tell application \"Finder\" to open POSIX file \"" + home + "/report.pdf\"",
                            {"com.apple.finder"});
    EXPECT_EQ(answer(opened)["ok"], true) << opened.out;
    const auto listed = run("tell application \"TextEdit\" to get name of every document");
    EXPECT_EQ(answer(listed)["result"], "{\"report.pdf\"}") << listed.out;
}

TEST_F(DesktopRunTest, AnApplicationThatDoesNotRunOrIsMissing) {
    EXPECT_EQ(answer(run("tell application \"TextEdit\" to count documents"))["code"], "app_not_open");
    const auto missing = answer(run("return 1", {"com.example.missing"}));
    EXPECT_EQ(missing["message"], "This app is not installed or did not start, so the script did not run.");
}

}  // namespace
}  // namespace corvane::testing
