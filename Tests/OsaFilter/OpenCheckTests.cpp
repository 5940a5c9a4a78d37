/*
 * Checks which open events OpenCheck::refuses turns down because of the files they name. The
 * fixture fills a temporary folder with documents, programs, aliases and links, builds events that
 * point at them, and passes each event on together with its target application, class and id.
 * Further tests look at the steps on their own: turning a Finder specifier into a file URL, and
 * deciding whether a type is a plain document. An event that is judged passes when each file it
 * names can be found and leads to a plain type; doubt about one is enough to refuse it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "OsaFilter/Builders.h"
#include "OsaFilter/OpenCheck.h"
#include "Platform/Desktop/AliasFile.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

using namespace testing;

// A folder of files that open events name, and a desktop session without a
// recorded volume name.
class OpenCheckTest : public ::testing::Test {
  protected:
    // The files come first and the aliases after them, so each alias except gone.pdf is written
    // when its target already exists.
    void SetUp() override {
        setenv("CORVANE_DESK", desk.path().c_str(), 1);
        for (const char* name :
             {"report.pdf", "notes.txt", "photo.jpeg", "tool.sh", "installer.pkg", "run.command",
              "letter.docm", "letter.docx", "sheet.xlsx", "page.html", "README", "data.xyz"})
            dir.file(name, "contents");
        dir.folder("Tool.app/Contents");
        dir.file("Desktop/a.pdf");
        // The name has no extension, so the event can pass only if the alias is followed to
        // report.pdf.
        AliasFile::write(dir / "report alias", dir / "report.pdf");
        // The opposite case: the name looks like a document, but the alias leads to a script, and
        // the target must decide.
        AliasFile::write(dir / "harmless.pdf", dir / "tool.sh");
        // No deleted.pdf is created, so this alias leads nowhere.
        AliasFile::write(dir / "gone.pdf", dir / "deleted.pdf");
        // Aliases to aliases: the Finder opens what the last one leads to.
        AliasFile::write(dir / "inner.pdf", dir / "run.command");
        AliasFile::write(dir / "outer.pdf", dir / "inner.pdf");
        dir.link("linked.pdf", dir / "tool.sh");
        // A link to an alias, so both kinds of redirection have to be followed in one go.
        dir.link("linked report", dir / "report alias");
        // Builds a row of aliases in which hop1 leads to report.pdf and each later one to the hop
        // before it. Thus hop7 is seven steps from the document and hop8 is eight. The tests
        // expect the first to pass and the second to be refused, which pins the limit exactly.
        std::string previous = dir / "report.pdf";
        for (int n = 1; n <= 8; ++n) {
            const std::string next = dir / ("hop" + std::to_string(n));
            AliasFile::write(next, previous);
            previous = next;
        }
    }
    // The names need not exist: a missing file still gets a URL, which is how missing.pdf reaches
    // the check.
    Descriptor openEvent(std::initializer_list<std::string> names,
                         std::string_view app = "com.apple.finder") {
        Descriptor list = Descriptor::list();
        for (const std::string& name : names) list.append(fileURLFor(dir / name));
        return with(makeEvent("aevt", "odoc", app), "----", list);
    }
    // The application, class and id are separate arguments and are not taken from the event here.
    // An event built for another target is therefore still judged as one for the Finder unless app
    // says otherwise.
    bool refuses(const Descriptor& event, std::optional<std::string_view> app = "com.apple.finder") {
        return OpenCheck::refuses(event, app, fourCC("aevt"), fourCC("odoc"));
    }

    TempFolder dir;
    TempFolder desk;
};

TEST_F(OpenCheckTest, PlainDocumentsPassAndOneProgramRefusesTheWholeEvent) {
    EXPECT_FALSE(refuses(openEvent({"report.pdf", "notes.txt", "photo.jpeg"})));
    EXPECT_FALSE(refuses(openEvent({"letter.docx", "sheet.xlsx", "report alias"})));
    EXPECT_FALSE(refuses(openEvent({"linked report", "hop7"}))) << "seven hops";
    // Each bad name comes last, after three files that pass, so a check that stopped at the first
    // good file would fail here.
    for (const char* bad :
         {"tool.sh", "installer.pkg", "Tool.app", "run.command", "letter.docm", "page.html", "README",
          "data.xyz", "missing.pdf", "harmless.pdf", "gone.pdf", "outer.pdf", "linked.pdf", "hop8"})
        EXPECT_TRUE(refuses(openEvent({"report.pdf", "notes.txt", "photo.jpeg", bad}))) << bad;
}

// The same event is used throughout, so the results differ by application, class and id alone. The
// application is compared without regard to case. False here means that the event is not one this
// check judges, not that tool.sh is acceptable.
TEST_F(OpenCheckTest, WhichEventsItJudges) {
    const Descriptor bad = openEvent({"tool.sh"});
    EXPECT_TRUE(refuses(bad, "COM.APPLE.FINDER"));
    EXPECT_TRUE(refuses(bad, "com.apple.systemevents"));
    EXPECT_FALSE(refuses(bad, "com.apple.TextEdit"));
    EXPECT_FALSE(refuses(bad, std::nullopt));
    EXPECT_FALSE(OpenCheck::refuses(bad, "com.apple.finder", fourCC("aevt"), fourCC("pdoc")));
    EXPECT_FALSE(OpenCheck::refuses(bad, "com.apple.finder", fourCC("misc"), fourCC("odoc")));
}

TEST_F(OpenCheckTest, DoubtRefuses) {
    const Descriptor good = openEvent({"report.pdf"});
    // The event passes without this parameter, so "usin" alone causes the refusal.
    EXPECT_TRUE(refuses(with(good, "usin", makeSpecifier("capp", "name", Descriptor::utf8("TextEdit")))));
    EXPECT_TRUE(refuses(makeEvent("aevt", "odoc")));  // no direct object
    // An empty list holds no bad file, so it has to be refused explicitly.
    EXPECT_TRUE(refuses(with(makeEvent("aevt", "odoc"), "----", Descriptor::list())));
    EXPECT_TRUE(refuses(with(makeEvent("aevt", "odoc"), "----", Descriptor::utf8(dir / "report.pdf"))));
    EXPECT_TRUE(
        refuses(with(makeEvent("aevt", "odoc"), "----", Descriptor::fileURL("http://example.com/a.pdf"))));
    EXPECT_TRUE(refuses(with(makeEvent("aevt", "odoc"), "----", Descriptor::fileURL("no url at all"))));
    // One entry that names no file spoils the list, although the other is fine.
    EXPECT_TRUE(refuses(with(makeEvent("aevt", "odoc"), "----",
                             makeList({fileURLFor(dir / "report.pdf"), Descriptor::integer(3)}))));
}

TEST_F(OpenCheckTest, FileForms) {
    const auto event = [](Descriptor direct) {
        return with(makeEvent("aevt", "odoc"), "----", std::move(direct));
    };
    EXPECT_FALSE(refuses(event(fileURLFor(dir / "report.pdf"))));
    EXPECT_FALSE(refuses(event(makeFileReference(DescType::alias, dir / "report.pdf"))));
    // The slash operator binds tighter than plus, so the full path is built first and the scheme
    // is put in front of it.
    EXPECT_FALSE(refuses(event(Descriptor::utf8("file://" + dir / "report.pdf"))));
    EXPECT_TRUE(refuses(event(makeFileReference(DescType::alias, dir / "tool.sh"))));
}

TEST_F(OpenCheckTest, FilesNamedByTheFindersBareNameForm) {
    const std::string home = dir.path();
    const auto byName = [](std::string_view name) {
        return makeSpecifier("file", "name", Descriptor::utf8(name));
    };
    struct Row {
        const char* name;
        Descriptor specifier;
        std::optional<std::string> url;
    };
    // A bare name is looked for on the Desktop. In a colon path the first part is the volume:
    // "Data:a.pdf" lies below /Volumes/Data, while "Macintosh HD" in either case is the startup
    // disk and drops out, leaving /Users/a.pdf. Nullopt means that no file can be named for
    // certain, which includes a name inside a folder and a file given by index.
    const Row rows[] = {
        {"bare name", byName("a.pdf"), fileURLText(home + "/Desktop/a.pdf")},
        {"colon path", byName("Data:a.pdf"), "file:///Volumes/Data/a.pdf"},
        {"startup volume", byName("Macintosh HD:Users:a.pdf"), "file:///Users/a.pdf"},
        {"startup volume in another case", byName("macintosh hd:Users:a.pdf"), "file:///Users/a.pdf"},
        {"a slash is a colon on disk", byName("a/b.pdf"), fileURLText(home + "/Desktop/a:b.pdf")},
        {"a name that climbs out", byName(".."), std::nullopt},
        {"in a folder", makeSpecifier("file", "name", Descriptor::utf8("a.pdf"), byName("Desktop")),
         std::nullopt},
        {"by index", makeSpecifier("file", "indx", Descriptor::integer(1)), std::nullopt},
        {"name not text",
         makeSpecifier("file", "name", makeList({Descriptor::integer(1), Descriptor::integer(2)})),
         std::nullopt},
        {"not a specifier", Descriptor::integer(3), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(OpenCheck::namedFile(row.specifier, home), row.url) << row.name;

    const Descriptor event = with(makeEvent("aevt", "odoc"), "----", makeList({byName("a.pdf")}));
    EXPECT_EQ(OpenCheck::files(event, home), std::vector<std::string>{fileURLText(home + "/Desktop/a.pdf")});
    // Unlike namedFile() and files(), refuses() takes no home folder, so HOME must point at the
    // fixture before the calls below. Its Desktop holds a.pdf but no b.pdf.
    setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(refuses(event));
    EXPECT_TRUE(refuses(with(makeEvent("aevt", "odoc"), "----", byName("b.pdf")))) << "not on the Desktop";
}

TEST(OpenCheck, PlainTypes) {
    struct Row {
        const char* identifier;
        bool plain;
    };
    // Being text or an office document is not enough: HTML, JSON and source code are not plain,
    // and neither are the macro-enabled variants of document types that are.
    const Row rows[] = {
        {"com.adobe.pdf", true},
        {"public.plain-text", true},
        {"net.daringfireball.markdown", true},
        {"public.rtf", true},
        {"com.apple.rtfd", true},
        {"public.comma-separated-values-text", true},
        {"public.heic", true},
        {"public.mp3", true},
        {"org.openxmlformats.wordprocessingml.document", true},
        {"org.openxmlformats.wordprocessingml.document.macroenabled", false},
        {"org.openxmlformats.spreadsheetml.sheet.macroenabled", false},
        {"com.microsoft.excel.sheet.binary.macroenabled", false},
        {"com.apple.iwork.keynote.key", true},
        {"public.html", false},
        {"public.json", false},
        {"public.zip-archive", false},
        {"com.apple.installer-package-archive", false},
        {"public.shell-script", false},
        {"public.python-script", false},
        {"com.netscape.javascript-source", false},
        {"public.c-source", false},
        {"com.apple.applescript.script", false},
        {"com.apple.application-bundle", false},
        {"public.unix-executable", false},
    };
    for (const Row& row : rows) {
        const auto type = UniformType::withIdentifier(row.identifier);
        // Stops the test before an unknown identifier is dereferenced on the next line.
        ASSERT_TRUE(type) << row.identifier;
        EXPECT_EQ(OpenCheck::isPlainType(*type), row.plain) << row.identifier;
    }
}

}  // namespace
}  // namespace corvane
