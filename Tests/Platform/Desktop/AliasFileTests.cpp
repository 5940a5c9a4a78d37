#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Desktop/AliasFile.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(AliasFile, Parse) {
    using namespace std::string_literals;
    struct Row {
        std::string contents;
        bool isAlias;
        std::optional<std::string> target;
    };
    const std::string m(AliasFile::magic);
    const Row rows[] = {
        {m + "/Users/ann/a.pdf", true, "/Users/ann/a.pdf"},
        {m + "/", true, "/"},
        {m, true, std::nullopt},
        {m + "relative/a.pdf", true, std::nullopt},
        {m + "/a\0b"s, true, std::nullopt},
        {m + "/" + std::string(AliasFile::longestTarget, 'x'), true, std::nullopt},
        {"corvane-alias 2\n/a", false, std::nullopt},
        {"plain text", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = AliasFile::parse(bytes(row.contents));
        EXPECT_EQ(parsed.isAlias, row.isAlias) << row.contents;
        EXPECT_EQ(parsed.target, row.target) << row.contents;
    }
}

TEST(AliasFile, Resolve) {
    testing::TempFolder dir;
    const std::string doc = dir.file("docs/report.pdf", "%PDF");
    const std::string folder = dir.folder("docs/inner");
    const std::string toDoc = dir / "to report";
    ASSERT_TRUE(AliasFile::write(toDoc, doc));
    const std::string toFolder = dir / "to inner";
    ASSERT_TRUE(AliasFile::write(toFolder, folder));
    const std::string toAlias = dir / "to alias";
    ASSERT_TRUE(AliasFile::write(toAlias, toDoc));
    const std::string gone = dir / "gone";
    ASSERT_TRUE(AliasFile::write(gone, dir / "missing.pdf"));
    const std::string broken = dir.file("broken", std::string(AliasFile::magic) + "not absolute");
    mkfifo((dir / "fifo").c_str(), 0600);
    dir.link("links/to doc", dir / "docs/report.pdf");
    dir.link("links/to link", dir / "links/to doc");
    dir.link("links/to alias", toDoc);
    dir.link("links/dangling", dir / "nowhere");

    EXPECT_EQ(AliasFile::resolve(doc), doc);
    EXPECT_EQ(AliasFile::resolve(folder), folder);
    EXPECT_EQ(AliasFile::resolve(toDoc), doc);
    EXPECT_EQ(AliasFile::resolve(toFolder), folder);
    EXPECT_EQ(AliasFile::resolve(toAlias), toDoc) << "one hop only";
    EXPECT_EQ(AliasFile::resolve(dir / "fifo"), dir / "fifo") << "never opened";
    EXPECT_EQ(AliasFile::resolve(dir / "links/to doc"), doc);
    EXPECT_EQ(AliasFile::resolve(dir / "links/to link"), doc) << "a chain of links is one hop";
    EXPECT_EQ(AliasFile::resolve(dir / "links/to alias"), toDoc);
    EXPECT_EQ(AliasFile::resolve(dir / "links/dangling"), std::nullopt);
    EXPECT_EQ(AliasFile::resolve(gone), std::nullopt);
    EXPECT_EQ(AliasFile::resolve(broken), std::nullopt);
    EXPECT_EQ(AliasFile::resolve(dir / "missing.pdf"), std::nullopt);
    EXPECT_EQ(AliasFile::resolve(""), std::nullopt);

    EXPECT_FALSE(AliasFile::write(dir / "bad", "relative"));
    EXPECT_FALSE(AliasFile::write(dir / "no/such/folder/alias", doc));
}

}  // namespace
}  // namespace corvane
