#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "OsaFilter/Builders.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/PathReading.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

using testing::TempFolder;

// A desktop session of our own, so that the startup volume is known.
class SessionWithVolume {
  public:
    explicit SessionWithVolume(std::optional<std::string> name = std::nullopt) {
        if (name) desk_.file("startup-volume", *name + "\n");
        setenv("CORVANE_DESK", desk_.path().c_str(), 1);
    }

  private:
    TempFolder desk_;
};

TEST(PathReading, Folded) {
    struct Row {
        const char* path;
        const char* folded;
    };
    const Row rows[] = {
        {"/System/Volumes/Data", "/"},
        {"/System/Volumes/Data/Users/Ann", "/users/ann"},
        {"/system/volumes/data/x", "/x"},
        {"/System/Volumes/DataX", "/system/volumes/datax"},
        {"/Users/ANN/Private", "/users/ann/private"},
        {"/Users/ann/Cafe\u0301", "/users/ann/caf\u00e9"},  // decomposed accent composes
        {"/Users/ann/CAF\u00c9", "/users/ann/caf\u00e9"},
        {"/x/\u0130", "/x/i\u0307"},  // full mapping, independent of any Turkish locale
        {"/x/\u1E9E", "/x/\u00df"},
        {"relative", "relative"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(ClosedFiles::folded(row.path), row.folded) << row.path;
}

TEST(PathReading, RealPath) {
    TempFolder dir;
    const std::string real = dir.folder("Real Private");
    dir.file("Real Private/notes.txt");
    dir.link("link", real);
    dir.link("dangling", dir / "nowhere");
    struct Row {
        std::string path;
        std::string expected;
    };
    const Row rows[] = {
        {dir / "link/notes.txt", real + "/notes.txt"},
        {dir / "link", real},
        {dir / "link/new/deeper.txt", real + "/new/deeper.txt"},  // two missing names, kept as written
        {dir / "link/new/./x/../y.txt", real + "/new/y.txt"},
        {dir / "link/../link/notes.txt", real + "/notes.txt"},
        {dir / "dangling/a", dir / "dangling/a"},
        // Climbing out of a missing folder by text lands on the link, which is resolved.
        {dir / "missing/../link/secret.txt", real + "/secret.txt"},
        {dir / "missing/deeper/../../link", real},
        {"/no/such/root/for/this", "/no/such/root/for/this"},
        {"/", "/"},
        {"//tmp//", ClosedFiles::realPath("/tmp")},
    };
    for (const Row& row : rows) EXPECT_EQ(ClosedFiles::realPath(row.path), row.expected) << row.path;

    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ClosedFiles::realPath("link/a"), real + "/a");
    EXPECT_EQ(ClosedFiles::realPath("missing/./b"), dir / "missing/b");
    std::filesystem::current_path(before);
}

TEST(PathReading, PathInText) {
    SessionWithVolume session;
    const std::string home = "/Users/ann";
    struct Row {
        std::string text;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"  ~/Private/a.txt \n", "/Users/ann/Private/a.txt"},
        {"~", "/Users/ann"},
        {"\u00a0/tmp/x\u2028", "/tmp/x"},
        {"/Users/bob/plan.txt", "/Users/bob/plan.txt"},
        {"~root/docs", "/root/docs"},
        {"~root", "/root"},
        {"~nosuchuser-corvane/docs", std::nullopt},
        {"file://localhost/Users/ann/My%20File.txt?x=1#top", "/Users/ann/My File.txt"},
        {"FILE:///tmp/x", "/tmp/x"},
        {"file:/tmp/y", "/tmp/y"},
        {"file://otherhost/tmp/z", "/tmp/z"},
        {"file://host-only", std::nullopt},
        {"file:relative", std::nullopt},
        {"file:///tmp/100%", "/tmp/100%"},  // a broken escape stays as written
        {"file:///tmp/%C3", "/tmp/%C3"},    // so does one that is no UTF-8
        {"Macintosh HD:Users:ann:plan.txt", "/Users/ann/plan.txt"},
        {"Backup:plan.txt", "/Volumes/Backup/plan.txt"},
        {"Note: buy milk", "/Volumes/Note/ buy milk"},
        {":::", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"plain prose without a colon", std::nullopt},
        {"relative/path.txt", std::nullopt},
        {"/" + std::string(1023, 'a'), "/" + std::string(1023, 'a')},
        {"/" + std::string(1024, 'a'), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(ClosedFiles::path(row.text, home), row.path) << row.text;
}

TEST(PathReading, ColonPathsAndTheStartupVolume) {
    {
        SessionWithVolume session;
        EXPECT_EQ(OpenCheck::pathOfColonPath("Macintosh HD:Users:ann:plan.txt"), "/Users/ann/plan.txt");
        EXPECT_EQ(OpenCheck::pathOfColonPath("Macintosh HD"), "/");
        EXPECT_EQ(OpenCheck::pathOfColonPath("macintosh hd:Users"), "/Volumes/macintosh hd/Users");
        EXPECT_EQ(OpenCheck::pathOfColonPath("::Data::a.pdf:"), "/Volumes/Data/a.pdf");
        EXPECT_EQ(OpenCheck::pathOfColonPath(":"), "/Volumes");
        EXPECT_EQ(OpenCheck::colonPath("Data:My File.pdf"), "file:///Volumes/Data/My%20File.pdf");
    }
    SessionWithVolume renamed("Work");
    EXPECT_EQ(OpenCheck::pathOfColonPath("Macintosh HD:Users:ann:plan.txt"),
              "/Volumes/Macintosh HD/Users/ann/plan.txt");
    EXPECT_EQ(OpenCheck::pathOfColonPath("Work:Users:ann"), "/Users/ann");
}

TEST(PathReading, DescriptorKinds) {
    for (const char* type : {"alis", "furl", "bmrk", "fsrf", "fss "})
        EXPECT_TRUE(ClosedFiles::isFile(fourCC(type)));
    for (const char* type : {"utxt", "utf8", "TEXT", "itxt", "STXT", "ut16"})
        EXPECT_TRUE(ClosedFiles::isText(fourCC(type)));
    for (const char* type : {"obj ", "list", "fss", "utf16", "type", "null"}) {
        EXPECT_FALSE(ClosedFiles::isFile(fourCC(type))) << type;
        EXPECT_FALSE(ClosedFiles::isText(fourCC(type))) << type;
    }
    EXPECT_EQ(ClosedFiles::bytes(Descriptor()), Bytes());
    EXPECT_EQ(ClosedFiles::bytes(Descriptor::utf8("ab")), (Bytes{'a', 'b'}));
    EXPECT_EQ(ClosedFiles::bytes(Descriptor::list()), std::nullopt);
    EXPECT_EQ(ClosedFiles::bytes(testing::makeEvent("core", "getd")), std::nullopt);
}

}  // namespace
}  // namespace corvane
