/*
 * Checks how ItemChain::of reads an Apple event object specifier as the places on disk that it may
 * mean. A reading is a list of chains, each with a root folder and the parts below it, because one
 * name can be understood in several ways. No list at all means that the specifier is not about a
 * file item, while a chain without a known root means an item that could be anywhere. The first
 * test compares a table of specifiers with their expected chains as text; the others look at the
 * fields of the chains directly.
 */
#include <gtest/gtest.h>

#include "AppleEvents/FileReference.h"
#include "FileFixtures.h"
#include "OsaFilter/ItemChain.h"
#include "OsaFilter/OpenCheck.h"

namespace corvane {
namespace {

using namespace testing;
using Chains = std::vector<ItemChain>;

// Handed to each ItemChain::of call, so the expected paths can be written out in full and do not
// depend on the account that runs the tests.
constexpr std::string_view home = "/Users/ann";

std::string describe(const std::optional<Chains>& chains) {
    if (!chains) return "<none>";
    std::string out;
    // The qualification is needed: the function being defined here hides the describe() for a
    // single chain from an unqualified call.
    for (const auto& c : *chains) out += "[" + testing::describe(c) + "] ";
    return out;
}

// One line of the table: what is printed when the row fails, and expected is nullopt where the
// specifier must not be read as a file item.
struct Row {
    const char* what;
    Descriptor specifier;
    std::optional<Chains> expected;
};

// Most rows start from this container, as it pins the reading to one root, /Users/ann. Without a
// container a name is tried below several roots.
Descriptor homeFolder() {
    return property("home");
}

// A name can yield several chains. "Private:plan.txt" without a container is tried below the
// Desktop, below home and below "/", and as the volume path /Volumes/Private/plan.txt. A slash is
// read both ways: "plan.txt/bak" of home gives the parts "plan.txt" and "bak", and also the single
// part "plan.txt:bak". Empty and "." parts between separators drop out, so "a:.:b/c::d" splits
// into a, b, c, d, whereas ".." stays as a part.
TEST(ItemChain, ReadsTheFinderVocabulary) {
    // "*" is a part whose name is not known, so file 3 of folder Private becomes Private, "*"
    // below home. An empty root marks an unknown place, as for the selection or disk 1. A
    // container that cannot be read also leads there and not to nullopt, so doubt widens the
    // reading. Nullopt is for things such as a window or the name of a file. The container
    // property drops the last part, B/a to B, and steps from the root /Users/ann up to /Users when
    // there is no part to drop.
    const Row rows[] = {
        {"file plan.txt of folder Private of home",
         named("file", "plan.txt", named("cfol", "Private", homeFolder())),
         Chains{chain("/Users/ann", {"Private", "plan.txt"})}},
        {"a colon path by name without a container", named("file", "Private:plan.txt"),
         Chains{chain("/Users/ann/Desktop", {"Private", "plan.txt"}),
                chain("/Users/ann", {"Private", "plan.txt"}), chain("/", {"Private", "plan.txt"}),
                chain("/Volumes/Private/plan.txt")}},
        {"a path text by name adds its own chain", named("file", "~/Private"),
         Chains{chain("/Users/ann/Desktop", {"~", "Private"}), chain("/Users/ann/Desktop", {"~:Private"}),
                chain("/Users/ann", {"~", "Private"}), chain("/Users/ann", {"~:Private"}),
                chain("/", {"~", "Private"}), chain("/", {"~:Private"}), chain("/Users/ann/Private")}},
        {"file 3 of folder Private of home", indexed("file", 3, named("cfol", "Private", homeFolder())),
         Chains{chain("/Users/ann", {"Private", "*"})}},
        {"every file without a container is looked for on the desktop only", every("file"),
         Chains{chain("/Users/ann/Desktop", {"*"})}},
        {"a/b:c, also read as a colon path", named("file", "a/b:c", homeFolder()),
         Chains{chain("/Users/ann", {"a", "b", "c"}), chain("/Users/ann", {"a:b", "c"}),
                chain(OpenCheck::pathOfColonPath("a/b:c"))}},
        // As a display name, "/" is part of the file-system name as ":".
        {"plan.txt/bak", named("file", "plan.txt/bak", homeFolder()),
         Chains{chain("/Users/ann", {"plan.txt", "bak"}), chain("/Users/ann", {"plan.txt:bak"})}},
        {"plan.txt:bak", named("file", "plan.txt:bak", homeFolder()),
         Chains{chain("/Users/ann", {"plan.txt", "bak"}), chain(OpenCheck::pathOfColonPath("plan.txt:bak"))}},
        {"a:.:b/c::d", named("file", "a:.:b/c::d", homeFolder()),
         Chains{chain("/Users/ann", {"a", "b", "c", "d"}), chain("/Users/ann", {"a", "b:c", "d"}),
                chain(OpenCheck::pathOfColonPath("a:.:b/c::d"))}},
        {"./x", named("file", "./x", homeFolder()),
         Chains{chain("/Users/ann", {"x"}), chain("/Users/ann", {".:x"})}},
        {"../x", named("file", "../x", homeFolder()),
         Chains{chain("/Users/ann", {"..", "x"}), chain("/Users/ann", {"..:x"})}},
        {"documents folder", property("docs"), Chains{chain("/Users/ann/Documents")}},
        {"home", homeFolder(), Chains{chain("/Users/ann")}},
        {"startup disk", property("sdsk"), Chains{chain("/")}},
        {"application support", property("asup"), Chains{chain("/Users/ann/Library/Application Support")}},
        {"utilities folder", property("uti$"), Chains{chain("/Applications/Utilities")}},
        {"documents folder of the user domain", property("docs", property("fldu")),
         Chains{chain("/Users/ann/Documents")}},
        {"fonts folder of the local domain", property("font", property("fldl")), Chains{chain("")}},
        {"a property no domain has, of the local domain", property("pnam", property("fldl")), std::nullopt},
        {"the selection", property("sele"), Chains{chain("")}},
        {"entire contents of home", property("ects", homeFolder()), Chains{chain("/Users/ann", {"*"})}},
        {"container of file a of folder B of home",
         property("ctnr", named("file", "a", named("cfol", "B", homeFolder()))),
         Chains{chain("/Users/ann", {"B"})}},
        {"container of home", property("ctnr", homeFolder()), Chains{chain("/Users")}},
        {"container of every file of home", property("ctnr", every("file", homeFolder())),
         Chains{chain("/Users/ann", {"*"})}},
        {"original item of alias file x of the desktop",
         property("orig", named("alia", "x", property("desk"))), Chains{chain("/Users/ann/Desktop", {"x"})}},
        {"original item of an item of the desktop", property("orig", indexed("alia", 1, property("desk"))),
         Chains{chain("", {"*"})}},
        {"disk Backup", named("cdis", "Backup"), Chains{chain("/Volumes/Backup")}},
        {"disk 1", indexed("cdis", 1), Chains{chain("")}},
        {"disk of file x of home", property("cdis", named("file", "x", homeFolder())), Chains{chain("")}},
        {"selection of a window: unplaced though the window is no item", property("sele", indexed("cwin", 1)),
         Chains{chain("")}},
        {"a container given as a file URL", named("file", "a", fileURLFor("/Users/ann/Private")),
         Chains{chain("/Users/ann/Private", {"a"})}},
        {"a container given as path text", named("file", "a", Descriptor::text("~/Private")),
         Chains{chain("/Users/ann/Private", {"a"})}},
        {"a container given as prose", named("file", "a", Descriptor::text("my stuff")),
         Chains{chain("", {"a"})}},
        {"a container of another type", named("file", "a", Descriptor::integer(3)), Chains{chain("", {"a"})}},
        {"a container given as text too long to read as a path",
         named("file", "a", Descriptor::text("/Users/ann/" + std::string(1100, '/') + ".ssh")),
         Chains{chain("", {"*", "a"})}},
        {"a container that is a file URL it cannot read",
         indexed("file", 1, Descriptor(DescType::fileURL, "http://x/")), Chains{chain("", {"*", "*"})}},
        {"a specifier that is no record", Descriptor(DescType::objectSpecifier, "junk"),
         Chains{chain("", {"*"})}},
        {"window 1", indexed("cwin", 1), std::nullopt},
        {"name of file x", property("pnam", named("file", "x")), std::nullopt},
        {"file x of window 1", named("file", "x", indexed("cwin", 1)), std::nullopt},
        {"property form whose key data is no type code",
         makeObjectSpecifier(DescType::property, application(), KeyForm::property, Descriptor::integer(1)),
         std::nullopt},
        {"a name that is no text reads as every item",
         makeObjectSpecifier(fourCC("file"), homeFolder(), KeyForm::name, Descriptor::list()),
         Chains{chain("/Users/ann", {"*"})}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describe(ItemChain::of(row.specifier, home)), describe(row.expected)) << row.what;
}

// The file is the innermost container here, wrapped in 40 folders. A reading cut off at the limit
// must not pass for a complete one, so its chains have no root and begin with a part that matches
// any name.
TEST(ItemChain, NestingBeyondTheLimitMeansAnywhere) {
    Descriptor specifier = named("file", "x");
    for (int level = 0; level < 40; ++level) specifier = named("cfol", "d", specifier);
    const auto chains = ItemChain::of(specifier, home);
    ASSERT_TRUE(chains);
    // An empty list would skip the loop below and let the test pass without checking a chain.
    ASSERT_FALSE(chains->empty());
    for (const auto& c : *chains) {
        EXPECT_FALSE(c.root) << testing::describe(c);
        ASSERT_FALSE(c.parts.empty());
        EXPECT_TRUE(c.parts.front().isAny()) << testing::describe(c);
    }

    // Within the limit the whole chain is read.
    Descriptor shallow = homeFolder();
    for (int level = 0; level < 10; ++level) shallow = named("cfol", "d", shallow);
    const auto read = ItemChain::of(shallow, home);
    ASSERT_TRUE(read);
    // One chain, since home fixes the root and "d" holds no slash or colon that could be read a
    // second way. Home supplies the root and adds no part, which leaves the ten folders as ten
    // parts.
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().root, "/Users/ann");
    EXPECT_EQ(read->front().parts.size(), 10u);
}

// These specifiers give no container, so little more than a name is known. ItemChain::of must
// still return chains that are not marked nameOnly, also when the bare item sits inside a
// container, contents or original item property.
TEST(ItemChain, NeverReturnsNameOnlyChains) {
    const Descriptor specifiers[] = {named("file", "a"), every("file"), property("ctnr", named("file", "a")),
                                     property("ects", named("cfol", "a")),
                                     property("orig", named("alia", "a"))};
    for (const auto& specifier : specifiers) {
        const auto chains = ItemChain::of(specifier, home);
        ASSERT_TRUE(chains);
        for (const auto& c : *chains) EXPECT_FALSE(c.nameOnly) << testing::describe(c);
    }
}

}  // namespace
}  // namespace corvane
