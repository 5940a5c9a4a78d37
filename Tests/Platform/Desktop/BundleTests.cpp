#include <gtest/gtest.h>

#include <functional>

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

// A link that leads out of a bundle would let whoever may write its target
// change what the bundle is or runs, while the bundle's own folder stays shut.
TEST_F(BundleTest, ASealedBundleHasNoWayOutOfItself) {
    namespace fs = std::filesystem;
    const std::string outside = root + "/outside";
    writeFile(outside + "/Info.plist",
              infoPlist(entry("CFBundleIdentifier", "com.example.B") + entry("CFBundleExecutable", "B")));
    writeFile(outside + "/B", "#!/bin/sh\n");
    writeFile(outside + "/Resources/Entitlements.plist", infoPlist(""));
    fs::create_directories(outside + "/MacOS");
    const struct {
        const char* name;
        std::function<void(const std::string& bundle)> change;
        bool sealed;
    } cases[] = {
        {"plain", [](const std::string&) {}, true},
        {"a link to a program inside",
         [](const std::string& b) {
             fs::rename(b + "/Contents/MacOS/B", b + "/Contents/MacOS/real");
             fs::create_symlink("real", b + "/Contents/MacOS/B");
         },
         true},
        {"program links out",
         [&](const std::string& b) {
             fs::remove(b + "/Contents/MacOS/B");
             fs::create_symlink(outside + "/B", b + "/Contents/MacOS/B");
         },
         false},
        {"program's folder links out",
         [&](const std::string& b) {
             fs::remove_all(b + "/Contents/MacOS");
             fs::create_directory_symlink(outside + "/MacOS", b + "/Contents/MacOS");
             writeFile(outside + "/MacOS/B", "x");
         },
         false},
        {"program has a second name",
         [&](const std::string& b) { fs::create_hard_link(b + "/Contents/MacOS/B", outside + "/B2"); },
         false},
        {"program is a folder",
         [](const std::string& b) {
             fs::remove(b + "/Contents/MacOS/B");
             fs::create_directory(b + "/Contents/MacOS/B");
         },
         false},
        {"Info.plist links out",
         [&](const std::string& b) {
             fs::remove(b + "/Contents/Info.plist");
             fs::create_symlink(outside + "/Info.plist", b + "/Contents/Info.plist");
         },
         false},
        {"entitlements link out, dangling",
         [&](const std::string& b) {
             fs::create_directories(b + "/Contents/Resources");
             fs::create_symlink(outside + "/none.plist", b + "/Contents/Resources/Entitlements.plist");
         },
         false},
        {"resources link out",
         [&](const std::string& b) {
             fs::create_directory_symlink(outside + "/Resources", b + "/Contents/Resources");
         },
         false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto bundle = makeBundle(root + "/case" + std::to_string(i++), "B", "com.example.B");
        writeFile(bundle + "/Contents/MacOS/B", "#!/bin/sh\n");
        c.change(bundle);
        EXPECT_EQ(Bundles::readSealed(bundle).has_value(), c.sealed) << c.name;
    }
    const auto bundle = makeBundle(root + "/linked", "B", "com.example.B");
    writeFile(bundle + "/Contents/MacOS/B", "#!/bin/sh\n");
    fs::create_directory_symlink(bundle, root + "/Link.app");
    EXPECT_FALSE(Bundles::readSealed(root + "/Link.app")) << "the bundle itself through a link";
    EXPECT_FALSE(Bundles::readSealed(root + "/linked/../linked/B.app")) << "not its real path";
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
