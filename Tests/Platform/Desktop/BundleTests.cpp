#include <gtest/gtest.h>

#include "DeskFixture.h"
#include "Platform/Desktop/Bundle.h"

namespace corvane::testing {
namespace {

namespace Bundles = Desktop::Bundles;

std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

class BundleTest : public PrivateDesk {
  protected:
    std::string makeBundle(const std::string& folder, const std::string& name, const std::string& id,
                           const std::string& extra = {}) {
        const std::string path = folder + "/" + name + ".app";
        writeFile(path + "/Contents/Info.plist",
                  infoPlist(entry("CFBundleIdentifier", id) + entry("CFBundleExecutable", name) + extra));
        return path;
    }
};

TEST_F(BundleTest, ReadsInfoAndNames) {
    const auto path = makeBundle(root, "Editor", "com.example.Editor",
                                 entry("CFBundleName", "Edit") + entry("CFBundleDisplayName", "The Editor"));
    const auto bundle = Bundles::read(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier, "com.example.Editor");
    EXPECT_EQ(bundle->localizedName(), "The Editor");
    EXPECT_EQ(bundle->executablePath(), path + "/Contents/MacOS/Editor");
    const auto plain = Bundles::read(makeBundle(root, "Plain", "com.example.Plain"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->localizedName(), "Plain");
}

TEST_F(BundleTest, RefusesBundlesWithoutIdentifierOrWithAnExecutablePath) {
    const std::string cases[] = {
        infoPlist(entry("CFBundleExecutable", "A")),
        infoPlist(entry("CFBundleIdentifier", "a") + entry("CFBundleExecutable", "../../../bin/sh")),
        infoPlist(entry("CFBundleIdentifier", "a") + entry("CFBundleExecutable", "..")),
        infoPlist(entry("CFBundleIdentifier", "a")),
        "<plist><array><string>x</string></array></plist>",
        "not a property list",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = root + "/Case" + std::to_string(i) + ".app";
        writeFile(path + "/Contents/Info.plist", cases[i]);
        EXPECT_FALSE(Bundles::read(path)) << cases[i];
    }
    EXPECT_FALSE(Bundles::read(root + "/Missing.app"));
}

TEST_F(BundleTest, SandboxEntitlement) {
    const std::pair<std::string, bool> cases[] = {
        {"<key>com.apple.security.app-sandbox</key><true/>", true},
        {"<key>com.apple.security.app-sandbox</key><false/>", false},
        {"<key>com.apple.security.app-sandbox</key><string>true</string>", false},
        {"<key>com.apple.security.files.user-selected.read-write</key><true/>", false},
    };
    for (const auto& [entitlements, expected] : cases) {
        const auto path = makeBundle(root, "S", "com.example.S");
        writeFile(path + "/Contents/Resources/Entitlements.plist", infoPlist(entitlements));
        EXPECT_EQ(Bundles::isSandboxed(path), expected) << entitlements;
    }
    EXPECT_FALSE(Bundles::isSandboxed(makeBundle(root, "NoFile", "com.example.NoFile")));
}

TEST_F(BundleTest, ApplicationFoldersAreTheStandardOnesInOrder) {
    EXPECT_EQ(Bundles::applicationFolders("/home/ann/"),
              (std::vector<std::string>{"/Applications", "/System/Applications",
                                        "/System/Library/CoreServices", "/home/ann/Applications"}));
}

TEST_F(BundleTest, SearchTakesTheFirstFolderThenSubFoldersOneLevelDown) {
    const std::string first = root + "/first", second = root + "/second";
    makeBundle(second, "Same", "com.example.same");
    const auto winner = makeBundle(first + "/Utilities", "Same", "COM.EXAMPLE.SAME");
    makeBundle(first + "/a/b", "Deep", "com.example.deep");
    makeBundle(second, "Named", "com.example.named", entry("CFBundleDisplayName", "Pretty Name"));
    makeBundle(first + "/Host.app/Contents/Apps", "Inner", "com.example.inner");

    const std::vector<std::string> folders{first, second};
    auto found = Bundles::find(folders, "com.example.Same");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, winner);
    EXPECT_FALSE(Bundles::find(folders, "com.example.deep"));
    EXPECT_FALSE(Bundles::find(folders, "com.example.inner"));
    EXPECT_FALSE(Bundles::find({second}, "com.example.nothing"));
    ASSERT_TRUE(Bundles::findNamed(folders, "pretty name"));
    ASSERT_TRUE(Bundles::findNamed(folders, "NAMED"));
    EXPECT_EQ(Bundles::all(folders).size(), 3u);
}

}  // namespace
}  // namespace corvane::testing
