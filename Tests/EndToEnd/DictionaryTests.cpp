// The desktop's applications as scripts use them: real scripts through
// corvane-osa against Finder, System Events, TextEdit and Terminal in a
// private home and session, each answer as the script would see it.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "CorvaneOsa/ProcessHelpers.h"
#include "Platform/Desktop/DeskFixture.h"
#include "Platform/Desktop/Volumes.h"

namespace corvane::testing {
namespace {

// Runs tables of real scripts and compares each answer, word for word, with the text a script
// would see. The fixture prepares a private desk and installs four applications into it. Each
// script then goes as a JSON request to its own corvane-osa process, whose JSON answer is
// flattened into one string, so a result and an error can be expected in the same way. Because
// every row is a separate process, only the applications, the home folder and the session carry
// anything from one row to the next. The path helpers build expected answers from the test's home,
// whose location is not written into the tables.
class DictionaryTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        // The bundles are taken from the build tree, so they must be built before these tests run.
        // Installing does not start them: a test also lists the bundle identifiers it needs
        // running in `apps`.
        for (const char* app : {"Finder", "TextEdit", "System Events", "Terminal"})
            install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
    }

    // The script's result when it ran, else its code and message.
    std::string run(const std::string& source, const std::vector<std::string>& apps = {},
                    nlohmann::json request = nlohmann::json::object()) {
        // These four keys are written over whatever the caller passed, so a `timeout_seconds` in
        // `request` would be replaced by 30. Only other keys, such as `read_only`, get through.
        // The request is a copy, so the caller's object stays as it was and can be reused for the
        // next script.
        request["language"] = "AppleScript";
        request["source"] = source;
        request["timeout_seconds"] = 30;
        request["apps"] = apps;
        const auto r = test::run({CORVANE_OSA}, request.dump());
        // With exceptions turned off, output that is not JSON gives a discarded value instead of a
        // throw. The caller then gets both output streams as its answer, and the failed comparison
        // prints them.
        const auto answer = nlohmann::json::parse(r.out, nullptr, false);
        if (answer.is_discarded()) return "unreadable: " + r.out + r.err;
        // Results arrive as text even for numbers and lists, for example "2" or "{true, false,
        // true}". Anything that is not a string reads as "null", which is what rows expect from
        // commands that return nothing, such as `close every window`.
        if (answer["ok"] == true)
            return answer["result"].is_string() ? answer["result"].get<std::string>() : "null";
        // A failure becomes the code, a colon, a space and the message, as in "script_error:
        // Finder got an error: …". Rows compare the whole string, so changing the wording of a
        // message breaks them. When the message is not a string, the answer ends after the colon
        // and space.
        return answer["code"].get<std::string>() + ": " +
               (answer["message"].is_string() ? answer["message"].get<std::string>() : "");
    }

    // One script and the exact string `run` must return for it, be that a result or an error.
    struct Row {
        std::string script;
        std::string expected;
    };

    // Runs each row in order (later rows may see what earlier ones changed).
    void runAll(const std::vector<Row>& rows, const std::vector<std::string>& apps = {}) {
        // A mismatch is reported with its script and the remaining rows still run. Since rows
        // build on each other, one failure can bring later ones with it, so start reading at the
        // first.
        for (const auto& row : rows) EXPECT_EQ(run(row.script, apps), row.expected) << row.script;
    }

    // The home folder as a colon path on the session's startup disk.
    std::string colonHome() const {
        // The leading slash of the home path becomes the colon after the volume name: a home of
        // /tmp/h gives the volume name followed by ":tmp:h:". The final colon marks a folder and
        // lets callers append "Documents:" or "Desktop:a.txt" directly.
        std::string out = Desktop::defaultStartupVolumeName;
        for (char c : home) out += c == '/' ? ':' : c;
        return out + ":";
    }

    // How the Finder refers to a folder or file of the test's home:
    // `folder "Desktop" of folder "home" of … of startup disk`.
    std::string finderReference(const std::string& path, const std::string& innermostClass) const {
        // Works from the last path component up to the root. For /tmp/h/a.txt and "document file"
        // it yields `document file "a.txt" of folder "h" of folder "tmp" of startup disk of
        // application "Finder"`. Only the innermost item takes the given class; everything above
        // it is a folder. The path must be absolute and have no slash at its end: the loop relies
        // on finding a slash each time, and a final one would produce an empty name.
        std::string out;
        std::string rest = path;
        std::string cls = innermostClass;
        while (rest.size() > 1) {
            const size_t slash = rest.rfind('/');
            out += cls + " \"" + rest.substr(slash + 1) + "\" of ";
            rest = slash == 0 ? "/" : rest.substr(0, slash);
            cls = "folder";
        }
        return out + "startup disk of application \"Finder\"";
    }
};

TEST_F(DictionaryTest, SystemEventsProcesses) {
    // The process list shows running applications only, so these three make up every expected
    // answer. Terminal is installed but not started here, and so does not appear. Adding an
    // application to this list changes the counts and name lists below.
    const std::vector<std::string> apps = {"com.apple.finder", "com.apple.TextEdit",
                                           "com.apple.systemevents"};
    const std::string se = "tell application \"System Events\" to ";
    // The order matters: Finder is hidden in the last row because an earlier one expects it among
    // the visible processes. Two of the three names contain a "t", TextEdit and System Events,
    // hence the count of 2. Rows that join two tells with a line break change something and read
    // it back within a single run.
    runAll(
        {
            {"tell application \"TextEdit\" to activate\n" + se +
                 "get name of first process whose frontmost is true",
             "TextEdit"},
            {se + "set frontmost of process \"Finder\" to true\n" + se +
                 "get name of first process whose frontmost is true",
             "Finder"},
            {se + "get {exists process \"Finder\", exists process \"Nope\", exists application process "
                  "\"TextEdit\"}",
             "{true, false, true}"},
            {se + "get name of every process whose visible is true", "{\"Finder\", \"TextEdit\"}"},
            {se + "get name of processes where background only is true", "{\"System Events\"}"},
            {se + "get bundle identifier of application process \"Finder\"", "com.apple.finder"},
            {se + "get (unix id of process \"Finder\") > 0", "true"},
            {se + "count (every process whose name contains \"t\")", "2"},
            {se + "get process \"Nope\"",
             "script_error: System Events got an error: Can’t get process \"Nope\". (-1728) At: get process "
             "\"Nope\""},
            {se + "set visible of process \"Finder\" to false\n" + se +
                 "get name of every process whose visible is true",
             "{\"TextEdit\"}"},
        },
        apps);
}

TEST_F(DictionaryTest, SystemEventsPreferences) {
    const std::vector<std::string> apps = {"com.apple.systemevents"};
    const std::string se = "tell application \"System Events\" to ";
    // The first row reads the untouched defaults, so it must come before the rows that set
    // anything. The two refused changes share the number -10006 for different reasons: a dock size
    // of 2 is outside the range 0 to 1, while `running` cannot be set at all. Their messages tell
    // them apart.
    runAll(
        {
            {se + "tell appearance preferences to get {dark mode, appearance}", "{false, light}"},
            {se + "set dark mode of appearance preferences to true\n" + se +
                 "get appearance of appearance preferences",
             "dark"},
            {"tell application \"System Events\"\ntell dock preferences\nset autohide to true\n"
             "set dock size to 0.25\nreturn {autohide, dock size, screen edge}\nend tell\nend tell",
             "{true, 0.25, bottom}"},
            {se + "set dock size of dock preferences to 2",
             "script_error: System Events got an error: The dock size must lie between 0 and 1. (-10006) At: "
             "set dock "
             "size of dock preferences to 2"},
            {se + "get delay interval of screen saver preferences", "1200"},
            {se + "set running of screen saver preferences to true",
             "script_error: System Events got an error: Can’t set that property of screen saver preferences. "
             "(-10006) "
             "At: set running of screen saver preferences to true"},
        },
        apps);
    // A new System Events reads the same preferences: they belong to the session.
    run("tell application \"System Events\" to quit", apps);
    // The expected true was set by the second row of the table, in an earlier run and by the
    // System Events that has since been told to quit.
    EXPECT_EQ(run("tell application \"System Events\" to get dark mode of appearance preferences", apps),
              "true");
}

TEST_F(DictionaryTest, FinderFiltersSortsAndAnswersWithItsOwnReferences) {
    const std::string desktop = home + "/Desktop";
    // The contents are chosen for their sizes: a.txt has 3 bytes and b.pdf has 17. So `size > 10`
    // picks out the PDF, and sorting by size puts a.txt first.
    writeFile(desktop + "/a.txt", "abc");
    writeFile(desktop + "/b.pdf", "%PDF-1.4 and more");
    writeFile(desktop + "/Notes/c.txt", "");
    writeFile(home + "/Documents/report.txt", "report");
    const std::vector<std::string> apps = {"com.apple.finder"};
    const std::string f = "tell application \"Finder\" to ";
    // Text comparison ignores case, which is why "starts with "A"" finds a.txt. Deleting a.txt
    // comes after the rows that read it. The last row compares a size with text, which matches
    // nothing and is no error, even though b.pdf is still on the desktop.
    runAll(
        {
            {f + "get name of every file of desktop whose name extension is \"txt\"", "{\"a.txt\"}"},
            {f + "get every file of desktop whose name ends with \".pdf\"",
             "{" + finderReference(desktop + "/b.pdf", "document file") + "}"},
            {f + "get first item of desktop whose size > 10",
             finderReference(desktop + "/b.pdf", "document file")},
            {f + "get name of every item of desktop whose kind is \"Folder\" or name starts with \"A\"",
             "{\"a.txt\", \"Notes\"}"},
            {f + "get name of (every file of entire contents of home whose name contains \"t\")",
             "{\"a.txt\", \"c.txt\", \"report.txt\"}"},
            {"tell application \"Finder\"\nset s to sort (get files of desktop) by size\n"
             "return {name of item 1 of s, name of item 2 of s}\nend tell",
             "{\"a.txt\", \"b.pdf\"}"},
            {f + "tell file \"b.pdf\" of desktop to get {kind, name extension, label index, comment}",
             "{\"PDF document\", \"pdf\", 0, \"\"}"},
            {f + "set comment of file \"a.txt\" of desktop to \"seen\"\n" + f +
                 "get comment of file \"a.txt\" of desktop",
             "seen"},
            {"tell application \"Finder\"\nset p to properties of folder \"Notes\" of desktop\nreturn {name "
             "of p, kind of p}\nend tell",
             "{\"Notes\", \"Folder\"}"},
            {f + "get selection", "{}"},
            {f + "get name of application file \"TextEdit.app\" of folder \"Applications\" of home",
             "TextEdit.app"},
            {f + "get name of folder \"" + colonHome() + "Documents:\"", "Documents"},
            {f + "make new folder at desktop with properties {name:\"Made\"}",
             finderReference(desktop + "/Made", "folder")},
            {f + "delete file \"a.txt\" of desktop",
             finderReference(home + "/.Trash/a.txt", "document file")},
            {f + "close every window", "null"},
            {f + "close window 1",
             "script_error: Finder got an error: Can’t get window 1. (-1728) At: close window 1"},
            {f + "get name of every file of desktop whose size is \"big\"", "{}"},
        },
        apps);
    // The row above shows only the reference Finder answered with; this checks that the file
    // really reached the Trash on disk.
    EXPECT_TRUE(std::filesystem::exists(home + "/.Trash/a.txt"));
}

TEST_F(DictionaryTest, FinderSelectionDisksAliasesAndProcesses) {
    const std::string desktop = home + "/Desktop";
    writeFile(desktop + "/a.txt", "abc");
    writeFile(desktop + "/b.txt", "");
    // A symbolic link is what Finder reports as an alias file, with the link's target as its
    // original item.
    std::filesystem::create_symlink(desktop + "/a.txt", desktop + "/link");
    const std::vector<std::string> apps = {"com.apple.finder", "com.apple.systemevents"};
    const std::string f = "tell application \"Finder\" to ";
    // Expected both as the selection and as the original of the link, so a.txt has to stay in
    // place throughout. Only b.txt is deleted.
    const std::string a = finderReference(desktop + "/a.txt", "document file");
    // The selection rows form one sequence: selecting a window leaves the selected file alone, and
    // trashing b.txt while it is selected empties the selection. Ejecting succeeds with nothing to
    // do, because no disk matches the filter.
    runAll(
        {
            // The selection is the Finder's until changed, and forgets what is gone.
            {f + "select file \"a.txt\" of desktop", "null"},
            {f + "get selection", "{" + a + "}"},
            {f + "select window of desktop", "null"},
            {f + "get selection", "{" + a + "}"},
            {f + "set selection to every file of desktop whose name starts with \"b\"",
             "{" + finderReference(desktop + "/b.txt", "document file") + "}"},
            {f + "get name of item 1 of (get selection)", "b.txt"},
            {f + "delete file \"b.txt\" of desktop",
             finderReference(home + "/.Trash/b.txt", "document file")},
            {f + "get selection", "{}"},
            // An alias names its class and its original; an alias value names an item.
            {f + "get {class of item \"link\" of desktop is alias file, original item of item \"link\" of "
                 "desktop}",
             "{true, " + a + "}"},
            {f + "get original item of file \"a.txt\" of desktop",
             "script_error: Finder got an error: Can’t get original item. (-1728) At: get original item of "
             "file "
             "\"a.txt\" of desktop"},
            {"set d to path to desktop folder\n" + f + "get name of folder d", "Desktop"},
            // The one disk is local, not ejectable, and stays.
            {f + "tell startup disk to get {ejectable, local volume, startup, free space > 0}",
             "{false, true, true, true}"},
            {f + "eject (every disk whose ejectable is true)", "null"},
            // Background applications are processes, but never visible ones.
            {f + "get visible of process \"System Events\"", "false"},
            {f + "get name of every process whose name is \"Finder\"", "{\"Finder\"}"},
        },
        apps);
}

TEST_F(DictionaryTest, FilePropertiesInsideAFinderTellGoToTheFinder) {
    writeFile(home + "/Desktop/a.txt", "abc");
    // Finder's comment is read from this extended attribute. The length 4 covers "kept" without
    // its terminating zero. The file must exist first, and the home's file system must accept user
    // attributes, or the row expecting "kept" fails.
    setxattr((home + "/Desktop/a.txt").c_str(), "user.xdg.comment", "kept", 4, 0);
    const std::vector<std::string> apps = {"com.apple.finder"};
    // In the first row `f` is made outside the tell, yet its properties are asked for inside it
    // and Finder answers. The 3 bytes of "abc" come back as the real number 3.0. The last row can
    // say `item 1` because a.txt is the only thing on the desktop; as a file, its colon path has
    // no colon at the end.
    runAll(
        {
            {"set f to POSIX file \"" + home +
                 "/Desktop/a.txt\" as alias\n"
                 "tell application \"Finder\" to return {name of f, name extension of f, size of f, comment "
                 "of f}",
             "{\"a.txt\", \"txt\", 3.0, \"kept\"}"},
            {"tell application \"Finder\" to return name of (path to desktop folder)", "Desktop"},
            {"tell application \"Finder\" to return (item 1 of desktop) as text",
             colonHome() + "Desktop:a.txt"},
        },
        apps);
}

TEST_F(DictionaryTest, PathTo) {
    // Looking up a folder changes nothing, so a read-only script must get the same answers as an
    // ordinary one.
    for (const nlohmann::json& request : {nlohmann::json::object(), nlohmann::json{{"read_only", true}}}) {
        // Unconverted, the result is an alias and prints with that word and quotes; with `as
        // text`, as in the next check, only the colon path remains.
        EXPECT_EQ(run("path to desktop folder", {}, request), "alias \"" + colonHome() + "Desktop:\"")
            << request;
        EXPECT_EQ(run("return (path to documents folder from user domain) as text", {}, request),
                  colonHome() + "Documents:")
            << request;
        EXPECT_EQ(run("tell application \"Finder\" to return POSIX path of (path to desktop folder)",
                      {"com.apple.finder"}, request),
                  home + "/Desktop/")
            << request;
        // Inside a Finder tell `desktop` is the Finder's property, not a folder constant.
        EXPECT_NE(run("tell application \"Finder\" to path to desktop", {"com.apple.finder"}, request)
                      .find("(-1700)"),
                  std::string::npos)
            << request;
    }
    EXPECT_EQ(run("return (path to me) is not missing value"), "true");
    // An application's bundle folder, by name or told: where the desktop has it installed.
    const std::string finderBundle = run("POSIX path of (path to application \"Finder\")");
    // Only the end is checked, since where the bundle is installed is up to the desktop. This
    // check also guards the next one: without it, two identical error texts would compare as
    // equal.
    EXPECT_TRUE(finderBundle.ends_with("/Finder.app/")) << finderBundle;
    EXPECT_EQ(run("tell application \"Finder\" to POSIX path of (path to me)", {"com.apple.finder"}),
              finderBundle);
    // The application in front is the one System Events names, in either order of activation.
    for (const std::string app : {"TextEdit", "Finder"}) {
        // Both readings are taken in the script that activates the application, so they describe
        // the same moment. With Finder second, the front has to move away from TextEdit again.
        const std::string script = "tell application \"" + app +
                                   "\" to activate\n"
                                   "tell application \"System Events\" to set n to name of first process "
                                   "whose frontmost is true\n"
                                   "return {n, POSIX path of (path to frontmost application)}";
        const std::string answer =
            run(script, {"com.apple.finder", "com.apple.TextEdit", "com.apple.systemevents"},
                nlohmann::json::object());
        // The answer looks like `{"TextEdit", "/…/TextEdit.app/"}`. The name is matched at the
        // start of the list and the bundle at its end, leaving out the install folder between
        // them.
        EXPECT_NE(answer.find("{\"" + app + "\", \""), std::string::npos) << answer;
        EXPECT_NE(answer.find("/" + app + ".app/\"}"), std::string::npos) << answer;
    }
}

TEST_F(DictionaryTest, TextEditDocumentsAndTheirText) {
    const std::vector<std::string> apps = {"com.apple.TextEdit"};
    const std::string t = "tell application \"TextEdit\" to ";
    // The first row makes the document that the others address as `document 1`, so it must stay
    // first. Its text has four words (One, naïve, word, Two) in two paragraphs; the full stop does
    // not count, and the accented letter does not split its word. Index -1 counts from the end,
    // while paragraph 3 lies past it and gives -1719. The path is a missing value because the
    // document was never saved.
    runAll(
        {
            {t + "make new document with properties {text:\"One naïve word.\nTwo\"}",
             "document \"Untitled\" of application \"TextEdit\""},
            {t + "get {count words of text of document 1, count paragraphs of text of document 1}", "{4, 2}"},
            {t + "get word 2 of text of document 1", "naïve"},
            {t + "get paragraph -1 of text of document 1", "Two"},
            {t + "get characters 1 thru 3 of text of document 1", "{\"O\", \"n\", \"e\"}"},
            {t + "get name of every window", "{\"Untitled\"}"},
            {t + "get properties of document 1",
             "{class:document, name:\"Untitled\", path:missing value, modified:false}"},
            {t + "get paragraph 3 of text of document 1",
             "script_error: TextEdit got an error: Can’t get that piece of the text. (-1719) At: get "
             "paragraph 3 of text "
             "of document 1"},
            {t + "activate\ntell application \"System Events\" to get name of first process whose frontmost "
                 "is true",
             "TextEdit"},
        },
        {"com.apple.TextEdit", "com.apple.systemevents"});
}

TEST_F(DictionaryTest, TerminalWithoutWindows) {
    const std::string t = "tell application \"Terminal\" to ";
    // Terminal is running but has no window. Asking for all windows gives an empty list and a
    // count of 0, while naming one is an error. For `tab 1 of window 1` the error names the
    // window, the outer object that could not be found, and not the tab.
    runAll(
        {
            {t + "get windows", "{}"},
            {t + "count windows", "0"},
            {t + "get busy of tab 1 of window 1",
             "script_error: Terminal got an error: Can’t get window 1. (-1728) At: get busy of tab 1 of "
             "window 1"},
        },
        {"com.apple.Terminal"});
}

}  // namespace
}  // namespace corvane::testing
