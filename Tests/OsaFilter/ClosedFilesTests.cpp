#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppleEvents/FileReference.h"
#include "FileFixtures.h"
#include "OsaFilter/ClosedFiles.h"
#include "Platform/Desktop/AliasFile.h"

namespace corvane {
namespace {

using namespace testing;
using ClosedFiles::Places;

struct PathRow {
    const char* path;
    bool expected;
};

TEST(ClosedFiles, PlacesKeepOnlyAbsoluteEntriesFolded) {
    const Places made =
        ClosedFiles::places({"/Users/Ann/Private", "relative/x", "~/Keys", "/System/Volumes/Data/Vault"},
                            {"/Users/ann/plan.txt", "plan2.txt", "/Users/ann/plan.txt"});
    EXPECT_EQ(made.within, (std::vector<std::string>{"/users/ann/private", "/vault"}));
    EXPECT_EQ(made.beside, (std::vector<std::string>{"/users/ann/plan.txt"}));
    EXPECT_TRUE(ClosedFiles::places({}, {}).empty());
}

TEST(ClosedFiles, LiesInAClosedFolderWhateverTheSpelling) {
    const Places closed = ClosedFiles::places({"/Users/ann/Private", "/Users/ann/Cafe\u0301"}, {});
    const PathRow rows[] = {
        {"/Users/ann/Private", true},
        {"/users/ANN/private/notes.txt", true},
        {"/System/Volumes/Data/Users/ann/Private/a", true},
        {"/Users/ann/Private/", true},
        {"/Users/ann/./Private/x", true},
        {"/Users/ann/Public/../Private/x", true},
        {"/Users/ann/PrivateStuff", false},
        {"/Users/ann", false},
        {"/Users/ann/Caf\u00e9/menu.txt", true},  // composed against decomposed
        {"/Users/ann/CAF\u00c9", true},
        {"/Users/ann/Cafe", false},
    };
    for (const auto& row : rows) EXPECT_EQ(ClosedFiles::lies(row.path, closed), row.expected) << row.path;
}

// Paths are lowered eight bytes at a time where they are plain ASCII; every
// ASCII character, at every place within those eight, must come out as the
// full folding has it, and any other text must still take the full folding.
TEST(ClosedFiles, FoldedFormsLowerAsTheFullFolding) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        if (c != '/') ascii += static_cast<char>(c);
    for (const std::string& name : {ascii, std::string("CAFE\u0301 \u00C9T\u00C9"), std::string("I\u0307X")})
        for (size_t shift = 0; shift < 8; ++shift) {
            const std::string path = "/no-such-root-" + std::string(shift, 'Q') + "/" + name;
            const auto forms = ClosedFiles::foldedForms(path);
            ASSERT_TRUE(forms);
            ASSERT_FALSE(forms->empty());
            EXPECT_EQ(forms->front(), ClosedFiles::folded(path)) << shift;
        }
}

TEST(ClosedFiles, LiesBesideAClosedFile) {
    const Places closed = ClosedFiles::places({}, {"/Users/ann/plan.txt"});
    const PathRow rows[] = {
        {"/Users/ann/plan.txt", true},        {"/Users/ann/plan.txt.bak", true},
        {"/Users/ann/plan.txt~", true},       {"/Users/ANN/Plan.TXT", true},
        {"/Users/ann/plan.txt/inner", false}, {"/Users/ann/old-plan.txt", false},
        {"/Users/ann/plan.tx", false},
    };
    for (const auto& row : rows) EXPECT_EQ(ClosedFiles::lies(row.path, closed), row.expected) << row.path;
}

TEST(ClosedFiles, ClosingTheDataVolumeClosesEverythingOnIt) {
    // The data volume folds to "/", which must not be doubled into "//".
    const Places closed = ClosedFiles::places({"/System/Volumes/Data"}, {});
    EXPECT_TRUE(ClosedFiles::lies("/Users/ann/a.txt", closed));
    EXPECT_TRUE(ClosedFiles::lies("/", closed));
}

TEST(ClosedFiles, LooksThroughLinksAndMissingTails) {
    TempTree tree;
    const std::string privateFolder = tree.folder("home/Private");
    tree.link("home/Shortcut", privateFolder);
    tree.folder("home/Public");
    const Places closed = ClosedFiles::places({privateFolder}, {});
    const std::pair<std::string, bool> rows[] = {
        {tree.path("home/Shortcut"), true},
        {tree.path("home/Shortcut/notes.txt"), true},
        {tree.path("home/Shortcut/new/deeper.txt"), true},  // does not exist yet
        {tree.path("home/Public/new.txt"), false},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(ClosedFiles::lies(path, closed), expected) << path;

    // A link named as a closed folder closes what it points to.
    const Places byLink = ClosedFiles::places({tree.path("home/Shortcut")}, {});
    EXPECT_TRUE(ClosedFiles::lies(privateFolder + "/a.txt", byLink));
}

// Within one look the walk through links is kept for every leading part of a
// path, so that the levels of a nested specifier are walked once. Whatever
// order the parts are asked in, each must end where a walk of its own ends.
TEST(ClosedFiles, WalksThroughLinksAlikeInALookAndAlone) {
    TempTree tree;
    tree.folder("home/Private");
    tree.link("home/Dangling", tree.path("home/Private/later"));  // points at nothing yet
    tree.link("home/Up", "../home/Private");                      // relative, climbs out and back
    tree.link("home/Chain", "Up");                                // a link to a link
    tree.link("home/Loop", "Loop");
    const std::string paths[] = {
        tree.path("home/Dangling/a/b/c.txt"),
        tree.path("home/Chain/new/deeper/x"),
        tree.path("home/Up/Dangling/y"),
        tree.path("home/Missing/Chain/z"),
        tree.path("home/Loop/w"),
    };
    std::vector<std::string> parts;
    for (const std::string& path : paths)
        for (size_t slash = path.size(); slash != std::string::npos && slash > tree.root().size();
             slash = path.rfind('/', slash - 1))
            parts.push_back(path.substr(0, slash));  // longest first, as a nested specifier asks
    std::vector<std::optional<std::string>> alone;
    for (const auto& part : parts) alone.push_back(ClosedFiles::throughLinks(part));
    for (const bool shortestFirst : {false, true}) {
        const ClosedFiles::OneLook look;
        for (size_t i = 0; i < parts.size(); ++i) {
            const size_t at = shortestFirst ? parts.size() - 1 - i : i;
            EXPECT_EQ(ClosedFiles::throughLinks(parts[at]), alone[at]) << parts[at];
        }
    }
    EXPECT_EQ(alone.front(), tree.path("home/Private/later/a/b/c.txt"));
}

TEST(ClosedFiles, AClosedFileThatIsALinkIsClosedUnderBothNames) {
    TempTree tree;
    const std::string target = tree.file("docs/real.txt");
    tree.link("home-plan.txt", target);
    const Places closed = ClosedFiles::places({}, {tree.path("home-plan.txt")});
    EXPECT_TRUE(ClosedFiles::lies(target, closed));
    EXPECT_TRUE(ClosedFiles::lies(tree.path("docs/real.txt.bak"), closed));
    EXPECT_TRUE(ClosedFiles::lies(tree.path("home-plan.txt.bak"), closed));
    EXPECT_FALSE(ClosedFiles::lies(tree.path("docs/other.txt"), closed));
}

TEST(ClosedFiles, FollowsAliasFilesUpToEightHops) {
    TempTree tree;
    const std::string privateFolder = tree.folder("Private");
    const std::string secret = tree.file("Private/key.txt");
    const std::string open = tree.file("Open/readme.txt");
    const Places closed = ClosedFiles::places({privateFolder}, {});

    ASSERT_TRUE(AliasFile::write(tree.path("alias-to-key"), secret));
    EXPECT_TRUE(ClosedFiles::lies(tree.path("alias-to-key"), closed));

    // Seven aliases in a row are followed to their end...
    auto makeChain = [&](const std::string& name, int length, const std::string& end) {
        std::string next = end;
        for (int n = length; n >= 1; --n) {
            const std::string link = tree.path(name + std::to_string(n));
            EXPECT_TRUE(AliasFile::write(link, next));
            next = link;
        }
        return next;
    };
    EXPECT_FALSE(ClosedFiles::lies(makeChain("seven", 7, open), closed));
    EXPECT_TRUE(ClosedFiles::lies(makeChain("sevenIn", 7, secret), closed));
    // ...eight count as inside wherever they end.
    EXPECT_TRUE(ClosedFiles::lies(makeChain("eight", 8, open), closed));

    // Only files of an alias file's size are read as one: the shortest and
    // nearly the longest still are.
    ASSERT_TRUE(AliasFile::write(tree.path("Open/to-root"), "/"));
    EXPECT_EQ(ClosedFiles::forms(tree.path("Open/to-root"))->back(), "/");
    std::string padded = privateFolder + "/";
    while (padded.size() + std::string_view("key.txt").size() < AliasFile::longestTarget - 1) padded += "./";
    padded += "key.txt";
    ASSERT_TRUE(AliasFile::write(tree.path("Open/long"), padded));
    EXPECT_TRUE(ClosedFiles::lies(tree.path("Open/long"), closed));

    // An alias whose target is gone stops the hops; the alias itself decides.
    ASSERT_TRUE(AliasFile::write(tree.path("Open/gone"), tree.path("Private/missing")));
    EXPECT_FALSE(ClosedFiles::lies(tree.path("Open/gone"), closed));
}

TEST(ClosedFiles, HoldsAClosedPlaceInside) {
    const Places closed = ClosedFiles::places({"/Users/ann/Private"}, {"/Users/bob/plan.txt"});
    const PathRow rows[] = {
        {"/Users/ann", true},
        {"/", true},
        {"/Users", true},
        {"/Users/bob", true},
        {"/Users/annex", false},
        {"/Users/ann/Private", false},
        {"/Users/ann/Public", false},
    };
    for (const auto& row : rows) EXPECT_EQ(ClosedFiles::holds(row.path, closed), row.expected) << row.path;
    EXPECT_FALSE(ClosedFiles::holds("/", Places{}));
}

TEST(ClosedFiles, ChainsWithAndWithoutARoot) {
    const Places closed = ClosedFiles::places({"/Users/ann/Private"}, {"/Users/ann/plan.txt"});
    const std::pair<ItemChain, bool> rows[] = {
        {chain("/Users/ann", {"Private", "a.txt"}), true},
        {chain("/Users/ann", {"Public", "a.txt"}), false},
        {chain("/Users/ann", {"*"}), true},  // holds Private
        {chain("/Users/ann/Public", {"*"}), false},
        {chain("/Users/ann/Private", {"*", "x"}), true},
        {chain("/Users/ann/Public", {"..", "Private"}), true},
        {chain("/Users/ann", {"plan.txt.old"}), true},
        {chain("", {}), false},
        {chain("", {"*"}), true},
        {chain("", {"Public", ".."}), true},
        {chain("", {"PRIVATE"}), true},
        {chain("", {"Public", "x"}), false},
        {chain("", {"plan.txt~"}), true},
        {chain("", {"plan"}), false},
    };
    for (const auto& [c, expected] : rows) EXPECT_EQ(ClosedFiles::mayLie(c, closed), expected) << describe(c);
}

Descriptor eventWith(Descriptor directObject) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    event.put(Keyword::directObject, std::move(directObject));
    return event;
}

Descriptor nested(Descriptor item, int levels) {
    for (int n = 0; n < levels; ++n) {
        Descriptor list = Descriptor::list();
        list.append(std::move(item));
        item = std::move(list);
    }
    return item;
}

TEST(ClosedFiles, ReachesThroughEveryKindOfParameter) {
    ResolvingFileReferences resolving;
    TempTree tree;
    const std::string privateFolder = tree.folder("Private");
    const std::string secret = tree.file("Private/a.txt");
    const std::string open = tree.file("Open/b.txt");
    const Places closed =
        ClosedFiles::places({"/Users/ann/Private", privateFolder, "/Volumes/Disk/Private"}, {});

    Descriptor record = Descriptor::record();
    record.put(fourCC("abcd"), Descriptor::text("~/Private/a.txt"));
    Descriptor withSubject = eventWith(Descriptor::integer(1));
    withSubject.putAttribute(Keyword::subject, fileURLFor(secret));

    const std::pair<const char*, Descriptor> rows[] = {
        {"text with a tilde", eventWith(Descriptor::text(" ~/Private/a.txt\n"))},
        {"a file URL", eventWith(fileURLFor(secret))},
        {"an alias record", eventWith(makeFileReference(DescType::alias, secret))},
        {"an alias that no longer resolves",
         eventWith(makeFileReference(DescType::alias, tree.path("gone")))},
        {"a file URL of another host", eventWith(Descriptor(DescType::fileURL, "file://server/x"))},
        {"a file URL type holding no URL", eventWith(Descriptor(DescType::fileURL, ""))},
        {"a colon path", eventWith(Descriptor::utf8("Disk:Private:a.txt"))},
        {"a record field", eventWith(record)},
        {"a list", eventWith(nested(Descriptor::text("/Users/ann/Private"), 3))},
        {"a list nested 40 levels", eventWith(nested(Descriptor::integer(1), 40))},
        {"the subject attribute", withSubject},
        {"a specifier", eventWith(named("file", "a.txt", named("cfol", "Private", property("home"))))},
        {"a specifier of a file URL", eventWith(indexed("file", 1, fileURLFor(privateFolder)))},
        {"a specifier in a folder given as text",
         eventWith(named("cobj", "x", Descriptor::text("/Users/ann/Private")))},
        {"the fields of a specifier it cannot read", eventWith(named("cwin", "/Users/ann/Private/a.txt"))},
        {"a list stored without items", eventWith(Descriptor(DescType::list, "junk"))},
    };
    for (const auto& [what, event] : rows)
        EXPECT_TRUE(ClosedFiles::reaches(event, closed, "/Users/ann")) << what;

    const std::pair<const char*, Descriptor> passing[] = {
        {"prose", eventWith(Descriptor::text("Meet me at the Private club at 10"))},
        {"an open file", eventWith(fileURLFor(open))},
        {"text too long to be a path",
         eventWith(Descriptor::text("/Users/ann/Private/" + std::string(1100, 'a')))},
        {"a list nested 20 levels", eventWith(nested(Descriptor::text("hello"), 20))},
        {"a specifier elsewhere",
         eventWith(named("file", "a.txt", named("cfol", "Public", property("home"))))},
        {"no parameters", eventWith(Descriptor())},
    };
    for (const auto& [what, event] : passing)
        EXPECT_FALSE(ClosedFiles::reaches(event, closed, "/Users/ann")) << what;
}

TEST(ClosedFiles, NothingReachesWhenNothingIsClosed) {
    ResolvingFileReferences resolving;
    const Places none = ClosedFiles::places({"relative"}, {"also/relative"});
    ASSERT_TRUE(none.empty());
    const Descriptor events[] = {
        eventWith(nested(Descriptor::integer(1), 40)),
        eventWith(makeFileReference(DescType::alias, "/nowhere/at/all")),
        eventWith(Descriptor(DescType::objectSpecifier, "junk")),
    };
    for (const auto& event : events) EXPECT_FALSE(ClosedFiles::reaches(event, none, "/Users/ann"));
}

}  // namespace
}  // namespace corvane
