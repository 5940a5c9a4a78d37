/*
 * Checks how the things a script can hand over as a file (text, file URLs, colon paths,
 * descriptors) are turned into an absolute path, and how such paths are folded, resolved and
 * tested for tidiness. Most tests are tables of input and expected output run through one
 * function, where std::nullopt means that the input gives no path. Colon paths depend on the name
 * of the startup volume, so the tests that use them first make a SessionWithVolume, which sets
 * CORVANE_DESK to a folder of its own. Two tests compare a quick reading with the full one:
 * plainText with the coercion, and isPlainDisplayName with displayNamePieces.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/Builders.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/PathReading.h"
#include "Platform/Desktop/TempFolder.h"
#include "Platform/Desktop/Volumes.h"

namespace corvane {
namespace {

using testing::TempFolder;

// A desktop session of our own, so that the startup volume is known.
class SessionWithVolume {
  public:
    // Without a name no startup-volume file is written, and the tests then count on "Macintosh HD"
    // as the startup volume.
    explicit SessionWithVolume(std::optional<std::string> name = std::nullopt) {
        if (name) desk_.file("startup-volume", *name + "\n");
        // The variable belongs to the whole process and is not put back afterwards. The last
        // argument overwrites an earlier value, so the session made last is the one that counts.
        setenv("CORVANE_DESK", desk_.path().c_str(), 1);
    }

  private:
    // A member, so that the folder object lives as long as the session that the variable points
    // to.
    TempFolder desk_;
};

TEST(PathReading, Folded) {
    struct Row {
        const char* path;
        const char* folded;
    };
    // The data volume prefix is dropped only as a whole piece, in any letter case:
    // "/System/Volumes/Data/Users/Ann" becomes "/users/ann", while "/System/Volumes/DataX" is
    // merely put in lower case. Different spellings of one name must come out as the same bytes:
    // "e" with a combining accent and the capital letter with its accent both end as U+00E9.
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
    // The expected column repeats paths below dir unchanged, so the rows need a temporary folder
    // whose own path contains no link.
    TempFolder dir;
    const std::string real = dir.folder("Real Private");
    dir.file("Real Private/notes.txt");
    dir.link("link", real);
    dir.link("dangling", dir / "nowhere");
    dir.file("plain.txt");
    dir.link("toFile", dir / "plain.txt");
    dir.link("loop", dir / "loop");
    struct Row {
        std::string path;
        std::string expected;
    };
    // Existing pieces are resolved through links, and from the first missing name on the rest is
    // worked out as text. Take "link/new/./x/../y.txt": "link" becomes the real folder, "new" does
    // not exist, "." is dropped, "x/.." cancels out, and real + "/new/y.txt" is left. A dangling
    // link keeps its own name instead of taking that of its target.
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
        // A file taken as a folder, directly or through a link, and a link loop: the
        // platform fails there and the rest is kept as written.
        {dir / "plain.txt/inner", dir / "plain.txt/inner"},
        {dir / "toFile/inner/x", dir / "plain.txt/inner/x"},
        {dir / "loop/x", dir / "loop/x"},
    };
    // A look reads each folder once for all rows; its answers must stay the platform's.
    for (const bool inLook : {false, true}) {
        // A look is in force while the object exists, so the first pass runs without one and the
        // second with one. It is made anew inside the loop and ends with its pass.
        std::optional<ClosedFiles::OneLook> look;
        if (inLook) look.emplace();
        for (const Row& row : rows)
            EXPECT_EQ(ClosedFiles::realPath(row.path), row.expected) << row.path << (inLook ? " (look)" : "");
    }

    // Relative paths are resolved against the current folder, which the whole process shares, so
    // it is put back for the tests that follow. The checks in between are EXPECT, which lets the
    // last line run even after a failure.
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ClosedFiles::realPath("link/a"), real + "/a");
    EXPECT_EQ(ClosedFiles::realPath("missing/./b"), dir / "missing/b");
    std::filesystem::current_path(before);
}

TEST(PathReading, TidyPaths) {
    struct Row {
        std::string path;
        bool tidy;
    };
    // Tidy means absolute, with no empty, "." or ".." piece, no slash at the end except in "/"
    // itself, and shorter than PATH_MAX. The last two rows sit on that limit: 1 + (PATH_MAX - 2)
    // characters still pass, 1 + (PATH_MAX - 1) do not. Dots that are part of a longer name, as in
    // ".a", "b.." or "...", are ordinary characters.
    const Row rows[] = {
        {"/", true},
        {"/a", true},
        {"/a/b.txt", true},
        {"/.a/..b/...", true},
        {"/a./b../c.", true},
        {"", false},
        {"a/b", false},
        {"/a/", false},
        {"//a", false},
        {"/a//b", false},
        {"/.", false},
        {"/./a", false},
        {"/a/.", false},
        {"/a/./b", false},
        {"/..", false},
        {"/a/..", false},
        {"/a/../b", false},
        {"/" + std::string(PATH_MAX - 2, 'a'), true},
        {"/" + std::string(PATH_MAX - 1, 'a'), false},
    };
    for (const Row& row : rows) EXPECT_EQ(ClosedFiles::isTidy(row.path), row.tidy) << row.path;
    // The same endings at every place within the eight bytes read at once.
    const Row endings[] = {{"/x", true},   {"/.x", true},   {"/..x", true},   {"/...", true}, {"/", false},
                           {"//x", false}, {"/./x", false}, {"/../x", false}, {"/.", false},  {"/..", false}};
    // The ending starts at offset shift + 2, so it moves from 2 to 18 and meets each of the eight
    // places in a block at least twice, also where it reaches over into the next block.
    for (size_t shift = 0; shift < 17; ++shift)
        for (const Row& ending : endings) {
            // Each ending is tried in the middle of a path and at its end. The ending "/" is
            // untidy both times, for different reasons: before "/tail.txt" it makes a double
            // slash, and at the end it is a trailing one.
            const std::string path = "/" + std::string(shift + 1, 'a') + ending.path + "/tail.txt";
            const std::string last = "/" + std::string(shift + 1, 'a') + ending.path;
            EXPECT_EQ(ClosedFiles::isTidy(path), ending.tidy) << path;
            EXPECT_EQ(ClosedFiles::isTidy(last), ending.tidy) << last;
        }
}

TEST(PathReading, PathInText) {
    // Made without a name, so that "Macintosh HD" in the rows means the root folder.
    SessionWithVolume session;
    const std::string home = "/Users/ann";
    struct Row {
        std::string text;
        std::optional<std::string> path;
    };
    // Blanks around the text go first, Unicode ones such as U+00A0 and U+2028 included; then the
    // beginning decides how it is read. The "file:" scheme has to be recognised before colon
    // paths, or "file:relative" would come out as a file on a volume named "file". A bare "~" uses
    // the home passed in, while "~root" is looked up by account, so those rows need a system where
    // root lives in /root. The last two rows show the length limit: 1024 bytes pass, 1025 do not.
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
    struct Row {
        const char* colon;
        const char* path;
    };
    {
        // In a block of its own, so that this session is gone before the renamed one is made.
        SessionWithVolume session;
        // The text is split at colons, empty pieces are dropped, and a "/" inside a piece becomes
        // ":". A first piece that names the startup volume becomes the root, any other goes below
        // /Volumes: "Backup/2024:x" gives the pieces "Backup:2024" and "x", and so
        // "/Volumes/Backup:2024/x". The whole piece is compared, which is why "Macintosh HDX"
        // counts as another volume.
        const Row rows[] = {
            {"Macintosh HD:Users:ann:plan.txt", "/Users/ann/plan.txt"},
            {"Macintosh HD", "/"},
            {"macintosh hd:Users", "/Users"},  // the startup volume in any letter case
            {"MACINTOSH HD:Users:ann:.ssh:id_rsa", "/Users/ann/.ssh/id_rsa"},
            {"Macintosh HD:Users:ann:a/b", "/Users/ann/a:b"},  // "/" in a piece is ":" on disk
            {"Macintosh HD:Users/ann:plan.txt", "/Users:ann/plan.txt"},
            {"Backup/2024:x", "/Volumes/Backup:2024/x"},
            {"Macintosh HDX:Users", "/Volumes/Macintosh HDX/Users"},
            {"::Data::a.pdf:", "/Volumes/Data/a.pdf"},
            {":", "/Volumes"},
        };
        for (const Row& row : rows) EXPECT_EQ(OpenCheck::pathOfColonPath(row.colon), row.path) << row.colon;
        // Gives the path as a file URL, so the blank is escaped.
        EXPECT_EQ(OpenCheck::colonPath("Data:My File.pdf"), "file:///Volumes/Data/My%20File.pdf");
        EXPECT_EQ(ClosedFiles::path("macintosh hd:Users:ann", "/Users/ann"), "/Users/ann");
    }
    // The same process now has a startup volume with another name. A name remembered from the
    // first session would fail here, as "Macintosh HD" has to turn into an ordinary volume below
    // /Volumes.
    SessionWithVolume renamed("Caf\u00e9 Disk");
    const Row rows[] = {
        {"Macintosh HD:Users:ann:plan.txt", "/Volumes/Macintosh HD/Users/ann/plan.txt"},
        {"CAF\u00c9 DISK:Users:ann", "/Users/ann"},
        {"cafe\u0301 disk:Users", "/Users"},  // a decomposed accent is the same name
    };
    for (const Row& row : rows) EXPECT_EQ(OpenCheck::pathOfColonPath(row.colon), row.path) << row.colon;
    EXPECT_TRUE(Desktop::isStartupVolume("caf\u00e9 disk"));
    EXPECT_FALSE(Desktop::isStartupVolume("Macintosh HD"));
    EXPECT_FALSE(Desktop::isStartupVolume(""));
}

TEST(PathReading, DisplayNamePieces) {
    using Pieces = std::optional<std::vector<std::string>>;
    struct Row {
        const char* name;
        Pieces pieces;
    };
    // Splitting comes first, then empty and "." pieces are dropped, and a "/" within a piece
    // becomes ":". So "::a:.:b:" leaves "a" and "b", but "./x" is a single piece and stays as
    // ".:x". A ".." piece anywhere makes the whole name unreadable (nullopt), which is not the
    // same as ":", a readable name with no pieces.
    const Row rows[] = {
        {"plan.txt", Pieces{{"plan.txt"}}},
        {"plan.txt:bak", Pieces{{"plan.txt", "bak"}}},
        {"a/b", Pieces{{"a:b"}}},
        {"a/b:c", Pieces{{"a:b", "c"}}},
        {"::a:.:b:", Pieces{{"a", "b"}}},
        {"./x", Pieces{{".:x"}}},
        {":", Pieces{std::vector<std::string>{}}},
        {"..", std::nullopt},
        {"a:..:b", std::nullopt},
        {"Macintosh HD:Users:ann:Work:x.app", Pieces{{"Macintosh HD", "Users", "ann", "Work", "x.app"}}},
    };
    for (const Row& row : rows) EXPECT_EQ(ClosedFiles::displayNamePieces(row.name), row.pieces) << row.name;
    // The length is given because a plain literal would end at the NUL: eight characters, the NUL
    // and "x" make ten.
    EXPECT_EQ(ClosedFiles::displayNamePieces(std::string("plan.txt\0x", 10)), std::nullopt);
    // A name told plain reads as a split at both separators would read it; every other one is read
    // both ways.
    for (const std::string name : {"plan.txt", "", ".", "..", "...", " a ", "a/b", "a:b", "./x", ":"}) {
        // The promise covers just the names told plain, so others are skipped here; the loop
        // further down names four that must not be told plain.
        if (!ClosedFiles::isPlainDisplayName(name)) continue;
        std::vector<std::string> split;
        // The empty name and "." split into no pieces, as in the table above.
        if (name != "" && name != ".") split.push_back(name);
        EXPECT_EQ(ClosedFiles::displayNamePieces(name), split) << name;
    }
    for (const char* name : {"..", "a/b", "a:b", ":"})
        EXPECT_FALSE(ClosedFiles::isPlainDisplayName(name)) << name;
    EXPECT_FALSE(ClosedFiles::isPlainDisplayName(std::string("a\0b", 3)));
}

// What an application takes from an event is read as the gate reads it, and
// refused where the gate's reading and the file system's could part.
TEST(PathReading, PathOfParameter) {
    SessionWithVolume session;
    const std::string home = "/Users/ann";
    // The file system takes a run of slashes as one, so this would reach .ssh/id_rsa in the home
    // folder, while the text is longer than the 1024 bytes that ClosedFiles::path reads.
    const std::string tooLong = home + std::string(1100, '/') + ".ssh/id_rsa";
    struct Row {
        const char* what;
        Descriptor parameter;
        std::optional<std::string> path;
    };
    // Stricter than ClosedFiles::path on text: there a URL with another host still gives its path
    // and an escape that is no UTF-8 stays as written, while a URL descriptor with either gives
    // nothing here. A NUL is refused because the file system would stop at it and see
    // "/Users/ann/plan.txt", whereas the string goes on; the length 21 keeps the NUL and the "x"
    // in the test text.
    const Row rows[] = {
        {"text", Descriptor::utf8("~/plan.txt"), "/Users/ann/plan.txt"},
        {"UTF-16 text", Descriptor::text("/tmp/x"), "/tmp/x"},
        {"colon path in another case", Descriptor::utf8("macintosh hd:Users:ann:x"), "/Users/ann/x"},
        {"file URL", Descriptor::fileURL("file:///Users/ann/My%20File.txt"), "/Users/ann/My File.txt"},
        {"file reference", makeFileReference(DescType::alias, "/Users/ann/a.txt"), "/Users/ann/a.txt"},
        {"text longer than the gate reads", Descriptor::utf8(tooLong), std::nullopt},
        {"relative text", Descriptor::utf8("Work/plan.txt"), std::nullopt},
        {"text that is no UTF-8", Descriptor(DescType::utf8Text, std::string("/Users/ann/\xff")),
         std::nullopt},
        {"a NUL in the path", Descriptor::utf8(std::string("/Users/ann/plan.txt\0x", 21)), std::nullopt},
        {"a URL that decodes to no UTF-8", Descriptor::fileURL("file:///Users/ann/%FF"), std::nullopt},
        {"a URL that decodes to a NUL", Descriptor::fileURL("file:///Users/ann/a%00b"), std::nullopt},
        {"a URL of another host", Descriptor::fileURL("file://elsewhere/x"), std::nullopt},
        {"a number", Descriptor::integer(5), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ClosedFiles::pathOfParameter(row.parameter, home), row.path) << row.what;
}

// The quick reading of ASCII text must give what the coercion gives for
// every text a script can send, including text it leaves to the coercion.
TEST(PathReading, PlainTextReadsAsTheCoercion) {
    // Takes raw UTF-16 units, two bytes each, so that text which is not well formed, such as a
    // lone surrogate, can be put into a descriptor.
    auto utf16 = [](std::u16string units) {
        return Descriptor(DescType::unicodeText,
                          std::span(reinterpret_cast<const uint8_t*>(units.data()), units.size() * 2));
    };
    Descriptor oneItem = Descriptor::list();
    oneItem.append(Descriptor::utf8("/tmp/x"));
    Descriptor utf8List = Descriptor::list();
    // A list that carries a text type: the type alone does not prove that there are bytes to read,
    // which is why the loop below looks at the storage too.
    utf8List.retype(DescType::utf8Text);
    // The accented rows place the first character outside ASCII at different offsets, so that a
    // reading in blocks meets it at several places. U+0100 has a low byte of zero and U+0180 one
    // of 0x80, so a check of only one byte of each unit would go wrong on one of them or the
    // other.
    const Descriptor rows[] = {
        Descriptor::text("/Users/ann/plan.txt"),
        Descriptor::text(""),
        Descriptor::text("/Users/ann/Ünïcødé ☃.txt"),
        Descriptor::text("/tmp/café"),
        Descriptor::text("/tmp/cafés"),
        Descriptor::text("/tmp/x/cafés"),
        Descriptor::text("/tmp/xy/cafés"),
        Descriptor::text("/tmp/xyz/cafés"),
        utf16(u"/tmp/\u0100/abcdefgh"),
        utf16(u"/tmp/a\u0180/abcdefgh"),
        utf16(u"/tmp/\xD800lone"),                              // a lone surrogate
        utf16(u"/tmp/\xFEFFmark"),                              // a byte-order mark inside
        utf16(u"/tmp/\U0001F600"),                              // a pair
        Descriptor(DescType::unicodeText, std::string("/tm")),  // an odd number of bytes
        Descriptor::utf8("~/plan.txt"),
        Descriptor(DescType::utf8Text, std::string("/Users/ann/\xff\xfe")),
        Descriptor(DescType::charText, std::string("/tmp/\xc3\xa9")),
        Descriptor(DescType::charText, std::string("/tmp/\x80")),
        Descriptor(fourCC("itxt"), std::string("\0\0\0\0/tmp/x")),
        Descriptor(fourCC("ut16"), std::string("\xFE\xFF\0/\0x")),
        oneItem,
        utf8List,
        Descriptor::integer(5),
    };
    for (const Descriptor& row : rows) {
        // The expected value is worked out by the coercion, not written in the table. Both sides
        // giving nullopt counts as agreement, so text that cannot be decoded must be turned down
        // by both.
        std::optional<std::string> coerced;
        if (auto text = row.coerced(DescType::utf8Text);
            text && text->storage() == Descriptor::Storage::bytes)
            coerced = decodeUTF8(text->data());
        EXPECT_EQ(ClosedFiles::plainText(row), coerced) << text(row.type()) << " " << row.dataSize();
    }
}

TEST(PathReading, DescriptorKinds) {
    // Codes are four characters with blanks included: "fss " is a file type, while "fss" in the
    // last list is not.
    for (const char* type : {"alis", "furl", "bmrk", "fsrf", "fss "})
        EXPECT_TRUE(ClosedFiles::isFile(fourCC(type)));
    for (const char* type : {"utxt", "utf8", "TEXT", "itxt", "STXT", "ut16"})
        EXPECT_TRUE(ClosedFiles::isText(fourCC(type)));
    for (const char* type : {"obj ", "list", "fss", "utf16", "type", "null"}) {
        EXPECT_FALSE(ClosedFiles::isFile(fourCC(type))) << type;
        EXPECT_FALSE(ClosedFiles::isText(fourCC(type))) << type;
    }
    // An empty descriptor has bytes, just none of them, while a list or an event has no flat bytes
    // and gives nullopt. A caller must keep the two apart.
    EXPECT_EQ(ClosedFiles::bytes(Descriptor()), Bytes());
    EXPECT_EQ(ClosedFiles::bytes(Descriptor::utf8("ab")), (Bytes{'a', 'b'}));
    EXPECT_EQ(ClosedFiles::bytes(Descriptor::list()), std::nullopt);
    EXPECT_EQ(ClosedFiles::bytes(testing::makeEvent("core", "getd")), std::nullopt);
}

}  // namespace
}  // namespace corvane
