#include <gtest/gtest.h>

#include "OsaFilter/Builders.h"
#include "OsaFilter/EventTarget.h"
#include "OsaFilter/SaveTargets.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

using namespace testing;

TEST(SaveTargets, Target) {
    const std::string home = "/Users/ann";
    const Descriptor save = makeEvent("core", "save", "com.apple.textedit");
    struct Row {
        const char* name;
        Descriptor event;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"save in place", save, std::nullopt},
        {"file URL", with(save, "kfil", Descriptor::fileURL("file:///Users/ann/My%20Notes.txt")),
         "/Users/ann/My Notes.txt"},
        {"alias", with(save, "kfil", makeFileReference(DescType::alias, "/tmp/a.txt")), "/tmp/a.txt"},
        {"tilde text", with(save, "kfil", Descriptor::text("~/Documents/x.rtf")),
         "/Users/ann/Documents/x.rtf"},
        {"colon text", with(save, "kfil", Descriptor::utf8("Macintosh HD:tmp:y.txt")), "/tmp/y.txt"},
        {"prose", with(save, "kfil", Descriptor::utf8("my notes")), std::nullopt},
        {"not a file URL", with(save, "kfil", Descriptor::fileURL("http://example.com/x")), std::nullopt},
        {"broken file reference", with(save, "kfil", Descriptor(DescType::alias, std::string_view("junk"))),
         std::nullopt},
        {"specifier", with(save, "kfil", makeSpecifier("file", "name", Descriptor::utf8("x"))), std::nullopt},
        {"other event", with(makeEvent("core", "clos"), "kfil", Descriptor::text("/tmp/z")), std::nullopt},
    };
    TempFolder desk;
    setenv("CORVANE_DESK", desk.path().c_str(), 1);
    for (const Row& row : rows) {
        const auto c = code(row.event, Keyword::eventClass), i = code(row.event, Keyword::eventId);
        EXPECT_EQ(SaveTargets::target(row.event, *c, *i, home), row.path) << row.name;
    }
}

TEST(SaveTargets, Saved) {
    TempFolder dir;
    const std::string there = dir.file("there.txt");
    const std::string missing = dir / "failed.txt";
    EXPECT_EQ(SaveTargets::saved({}), std::nullopt);
    EXPECT_EQ(SaveTargets::saved({there, missing, there, there, dir.path()}),
              (std::vector<SavedFile>{{there, true}, {missing, false}, {dir.path(), true}}));

    std::vector<std::string> many;
    for (int n = 0; n < 25; ++n) many.push_back(dir / ("f" + std::to_string(n)));
    many.insert(many.begin() + 1, many[0]);  // a repeat does not take a place
    const auto saved = SaveTargets::saved(many);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 20u);
    EXPECT_EQ(saved->front().path, dir / "f0");
    EXPECT_EQ(saved->back().path, dir / "f19");
}

}  // namespace
}  // namespace corvane
