#include <gtest/gtest.h>

#include "FakeDesktop.h"
#include "FileFixtures.h"
#include "OsaFilter/FolderHandOver.h"
#include "Platform/Desktop/ResourceValues.h"

namespace corvane {
namespace {

using namespace testing;

// The Projects examples: a granted folder with a closed one inside.
struct Projects {
    TempTree tree;
    std::string home = tree.folder("Users/ann");
    std::string projects = tree.folder("Users/ann/Projects");
    std::string index = tree.file("Users/ann/Projects/site/index.html");
    std::string notes = tree.file("Users/ann/Projects/notes.txt");
    std::string key = tree.file("Users/ann/Projects/keys/a.txt");
    std::string sibling = tree.file("Users/ann/Projects/keys2/b.txt");
    std::string inPackage = tree.file("Users/ann/Projects/Report.rtfd/TXT.rtf");
    std::string outside = tree.file("Users/ann/Other/x.txt");
    std::string lowerProjects = tree.folder("Users/ann/projects");
    std::string lowerIndex = tree.file("Users/ann/projects/site/index.html");
    std::string link = tree.link("Users/ann/Link", projects);
};

TEST(FolderHandOver, TheFolderToGive) {
    Projects p;
    const std::string keys = p.projects + "/keys";
    struct Row {
        const char* what;
        std::string path;
        std::vector<std::string> granted;
        std::vector<std::string> closed;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"a file deep in the granted folder", p.index, {p.projects}, {}, p.projects},
        {"a granted folder written with a final slash", p.index, {p.projects + "/"}, {}, p.projects},
        // The file system tells case apart, so a grant names one folder byte for byte.
        {"a granted folder in other letter case",
         p.index,
         {p.tree.path("Users/ann/projects")},
         {},
         std::nullopt},
        {"a same-named folder in other letter case", p.lowerIndex, {p.projects}, {}, std::nullopt},
        {"the granted one of two such folders", p.lowerIndex, {p.lowerProjects}, {}, p.lowerProjects},
        {"a granted folder written through a link", p.index, {p.tree.path("Users/ann/Link")}, {}, p.projects},
        {"the granted folder holds a closed place", p.index, {p.projects}, {keys}, p.projects + "/site"},
        {"a file in the closed place", p.key, {p.projects}, {keys}, std::nullopt},
        {"a sibling of the closed place", p.sibling, {p.projects}, {keys}, p.projects + "/keys2"},
        {"the granted folder itself", p.projects, {p.projects}, {}, std::nullopt},
        {"a file outside every granted folder", p.outside, {p.projects}, {}, std::nullopt},
        {"inside a package, the folder around it", p.inPackage, {p.projects}, {}, p.projects},
        {"a granted package is never given", p.inPackage, {p.projects + "/Report.rtfd"}, {}, std::nullopt},
        {"a file directly in the granted folder", p.notes, {p.projects}, {}, p.projects},
        {"a granted folder on the data volume",
         "/System/Volumes/Data" + p.index,
         {"/System/Volumes/Data" + p.projects},
         {},
         std::nullopt},
        {"a granted folder written through the data volume",
         p.index,
         {"/System/Volumes/Data" + p.projects},
         {},
         std::nullopt},
        {"a closed folder around the granted one", p.index, {p.projects}, {p.home}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FolderHandOver::folder(row.path, row.granted, row.closed), row.expected) << row.what;
}

TEST(FolderHandOver, ReadsTheFileSystemForVolumesAndPackages) {
    Projects p;
    using Desktop::ResourceValues;
    const std::pair<std::string, std::optional<ResourceValues>> rows[] = {
        {p.projects, ResourceValues{.isDirectory = true}},
        {p.notes, ResourceValues{.isRegularFile = true}},
        {p.projects + "/Report.rtfd", ResourceValues{.isDirectory = true, .isPackage = true}},
        {p.tree.path("Users/ann/Link"), ResourceValues{}},
        {"/", ResourceValues{.isDirectory = true, .isVolume = true}},
        {"/proc", ResourceValues{.isDirectory = true, .isVolume = true}},
        {p.tree.path("missing"), std::nullopt},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(Desktop::resourceValues(path), expected) << path;

    EXPECT_TRUE(FolderHandOver::isPlainFolder(p.projects, {}));
    EXPECT_FALSE(FolderHandOver::isPlainFolder("/proc", {}));
    EXPECT_FALSE(FolderHandOver::isPlainFolder(p.projects + "/Report.rtfd", {}));
    EXPECT_FALSE(FolderHandOver::isPlainFolder(p.notes, {}));
}

TEST(FolderHandOver, CollectsPathsFromEveryParameterAndTheSubject) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("setd"), Descriptor::bundleId("com.example.editor"));
    Descriptor list = Descriptor::list();
    list.append(fileURLFor("/Users/ann/a.txt"));
    list.append(Descriptor::text("prose, not a path"));
    list.append(Descriptor(DescType::fileURL, "not a url"));
    event.put(Keyword::directObject, list);
    event.put(fourCC("data"), named("file", "~/b.txt"));
    event.putAttribute(Keyword::subject, Descriptor::text("~/c.txt"));
    EXPECT_EQ(FolderHandOver::paths(event, "/Users/ann"),
              (std::vector<std::string>{"/Users/ann/a.txt", "/Users/ann/b.txt", "/Users/ann/c.txt"}));
}

TEST(FolderHandOver, AsksTheSandboxTestOncePerApplication) {
    int asked = 0;
    FolderHandOver handOver({}, {}, "/Users/ann", [&](const std::string& bundle) {
        ++asked;
        return bundle == "com.example.Editor";
    });
    EXPECT_TRUE(handOver.sandboxFlag("com.example.Editor"));
    EXPECT_TRUE(handOver.sandboxFlag("COM.EXAMPLE.EDITOR"));
    EXPECT_FALSE(handOver.sandboxFlag("com.example.other"));
    EXPECT_EQ(asked, 2);
}

TEST(FolderHandOver, TheSignatureSaysWhetherAnApplicationIsSandboxed) {
    TempTree tree;
    auto bundle = [&](const std::string& name, const std::string& id, const char* entitlements) {
        tree.file(name + ".app/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>" +
                      id + "</string><key>CFBundleExecutable</key><string>" + name +
                      "</string></dict></plist>");
        tree.file(name + ".app/Contents/MacOS/" + name, "#!/bin/sh\n");
        if (entitlements != nullptr)
            tree.file(name + ".app/Contents/Resources/Entitlements.plist", entitlements);
        return fileURLText(tree.path(name + ".app")) + "/";
    };
    const char* sandboxOn =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>com.apple.security.app-sandbox</key><true/></dict></plist>";
    const char* notABoolean =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>com.apple.security.app-sandbox</key><string>yes</string></dict></plist>";

    FakeWorkspace workspace;
    workspace.running = {
        runningApp(10, "com.example.Editor", bundle("Editor", "com.example.Editor", sandboxOn))};
    workspace.installed["com.example.installed"] = bundle("Installed", "com.example.installed", sandboxOn);
    workspace.installed["com.example.plain"] = bundle("Plain", "com.example.plain", nullptr);
    workspace.installed["com.example.odd"] = bundle("Odd", "com.example.odd", notABoolean);

    EXPECT_TRUE(FolderHandOver::signatureIsSandboxed("com.example.Editor", workspace));
    EXPECT_TRUE(
        FolderHandOver::signatureIsSandboxed("com.example.editor", workspace));  // the letter-case scan
    EXPECT_TRUE(FolderHandOver::signatureIsSandboxed("com.example.installed", workspace));
    EXPECT_FALSE(FolderHandOver::signatureIsSandboxed("com.example.plain", workspace));
    EXPECT_FALSE(FolderHandOver::signatureIsSandboxed("com.example.odd", workspace));
    EXPECT_FALSE(FolderHandOver::signatureIsSandboxed("com.example.nowhere", workspace));
}

TEST(FolderHandOver, FindsTheRunningApplicationExactlyThenInAnyCase) {
    FakeWorkspace workspace;
    workspace.running = {runningApp(1, "com.Example.App"), runningApp(2, "com.example.app")};
    EXPECT_EQ(FolderHandOver::running("com.example.app", workspace)->pid, 2);
    EXPECT_EQ(FolderHandOver::running("COM.EXAMPLE.APP", workspace)->pid, 1);
    EXPECT_FALSE(FolderHandOver::running("com.example.other", workspace));
}

}  // namespace
}  // namespace corvane
