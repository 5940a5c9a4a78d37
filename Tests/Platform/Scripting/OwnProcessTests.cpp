/*
 * Runs whole scripts and checks the commands that are answered in the script's own process: folder
 * paths, file reads, text and number helpers, dates and refused commands. `run` builds a new
 * `LanguageInstance` from the given services and executes the source; `shown` then prints the
 * value through that same instance, or the error number. The services replace the outside world,
 * such as the clock, sleeping and application lookup, which keeps the expected strings fixed.
 * `SetUp` and `TearDown` give each test its own folder with one known file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/OwnProcess.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

// Runs scripts with the default send function, as the runner's child does
// for events the gate hands back.
class OwnProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/corvane-osax-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // script reads it. It is 11 + 12 = 23 bytes long, the size the file tests expect.
        std::ofstream(dir + "/notes.txt") << "first line\nsecond line\n";
    }
    // `rmdir` removes only an empty folder, so a test that adds files has to delete them itself.
    void TearDown() override {
        std::remove((dir + "/notes.txt").c_str());
        rmdir(dir.c_str());
    }

    // `services` is a copy, so the defaults set here don't reach the caller's object. `home` is
    // always overwritten, while `sleep` is filled in only if the test gave none. The instance is
    // kept in the fixture because `shown` needs it after the script is gone.
    Result<Descriptor> run(const std::string& source, Services services = {}) {
        services.home = "/Users/ann";
        if (!services.sleep) services.sleep = [this](double s) { slept += s; };
        instance = std::make_unique<LanguageInstance>(*Language::named("AppleScript"), std::move(services));
        Script script(source, *instance);
        return script.execute();
    }
    std::string shown(const Result<Descriptor>& r) {
        if (!r) return "error " + std::to_string(r.error().number);
        return instance->richTextFromDescriptor(r.value()).value_or("<none>");
    }

    std::string dir;
    double slept = 0;
    std::unique_ptr<LanguageInstance> instance;
};

TEST_F(OwnProcessTest, PathToGivesAliasesOfTheHomeFolders) {
    EXPECT_EQ(shown(run("path to desktop")), "alias \"Macintosh HD:Users:ann:Desktop:\"");
    EXPECT_EQ(shown(run("path to home folder")), "alias \"Macintosh HD:Users:ann:\"");
    EXPECT_EQ(shown(run("path to documents folder as text")), "\"Macintosh HD:Users:ann:Documents:\"");
    EXPECT_EQ(shown(run("POSIX path of (path to downloads folder)")), "\"/Users/ann/Downloads/\"");
    // The domain moves the folder out of the user's home: `/Library` instead of
    // `/Users/ann/Library`.
    EXPECT_EQ(shown(run("path to preferences from local domain")),
              "alias \"Macintosh HD:Library:Preferences:\"");
    EXPECT_EQ(shown(run("path to applications folder")), "alias \"Macintosh HD:Applications:\"");
    EXPECT_EQ(shown(run("path to startup disk")), "alias \"Macintosh HD:\"");
    // Inside a tell the script's own process still names the folder: Finder need not run.
    EXPECT_EQ(shown(run("tell application \"Finder\" to path to desktop folder")),
              "alias \"Macintosh HD:Users:ann:Desktop:\"");
}

TEST_F(OwnProcessTest, PathToAnApplicationIsItsBundleFolder) {
    Services services;
    // The lookup is keyed by bundle id, so `application "TextEdit"` must first be resolved to its
    // id before a folder is found.
    services.applicationFolder = [](std::string_view id) -> std::optional<std::string> {
        if (id == "com.apple.TextEdit") return "/Applications/TextEdit.app";
        return std::nullopt;
    };
    EXPECT_EQ(shown(run("path to application \"TextEdit\"", services)),
              "alias \"Macintosh HD:Applications:TextEdit.app:\"");
    EXPECT_EQ(shown(run("path to application id \"com.apple.TextEdit\" as text", services)),
              "\"Macintosh HD:Applications:TextEdit.app:\"");
    // Told to the application, `me` is that application.
    EXPECT_EQ(shown(run("tell application \"TextEdit\" to path to me", services)),
              "alias \"Macintosh HD:Applications:TextEdit.app:\"");
    // Installed nowhere the desktop knows.
    EXPECT_EQ(shown(run("path to application \"Finder\"", services)), "error -1728");
    EXPECT_EQ(shown(run("path to application \"TextEdit\"")), "error -1728");
}

TEST_F(OwnProcessTest, ReadsFilesAndMapsFileErrors) {
    const std::string file = "POSIX file \"" + dir + "/notes.txt\"";
    EXPECT_EQ(shown(run("read " + file)), "\"first line\nsecond line\n\"");
    EXPECT_EQ(shown(run("read " + file + " for 5")), "\"first\"");
    // Positions count from 1 and include both ends: in `first line` the `l` is character 7 and the
    // last `e` is 10. A start of 100 lies past the 23 bytes and gives the end-of-file error.
    EXPECT_EQ(shown(run("read " + file + " from 7 to 10")), "\"line\"");
    // The file ends with a delimiter, yet no empty third item follows.
    EXPECT_EQ(shown(run("read " + file + " using delimiter linefeed")), "{\"first line\", \"second line\"}");
    EXPECT_EQ(shown(run("get eof " + file)), "23");
    EXPECT_EQ(shown(run("read " + file + " from 100")), "error -39");
    EXPECT_EQ(shown(run("read POSIX file \"" + dir + "/missing.txt\"")), "error -43");
    EXPECT_EQ(shown(run("get eof POSIX file \"" + dir + "/missing.txt\"")), "error -43");
    EXPECT_EQ(shown(run("read POSIX file \"" + dir + "\"")), "error -36");
    // What the sandbox answers a denied read with, and the rest.
    EXPECT_EQ(OwnProcess::fileErrorNumber(EACCES), ErrorNumber::accessDenied);
    EXPECT_EQ(OwnProcess::fileErrorNumber(EPERM), ErrorNumber::accessDenied);
    EXPECT_EQ(OwnProcess::fileErrorNumber(ENOENT), ErrorNumber::fileNotFound);
    EXPECT_EQ(OwnProcess::fileErrorNumber(ENOTDIR), ErrorNumber::fileNotFound);
    EXPECT_EQ(OwnProcess::fileErrorNumber(EIO), ErrorNumber::ioError);

    auto info = run("info for " + file);
    ASSERT_TRUE(info);
    const Descriptor* name = info.value().find(fourCC("pnam"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(textOf(*name), "notes.txt");
    EXPECT_EQ(shown(run("size of (info for " + file + ")")), "23");
    EXPECT_EQ(shown(run("folder of (info for POSIX file \"" + dir + "\")")), "true");
}

// Facts of a closed file are refused as a denied read would be, found by name or by where a link leads,
// and whether it exists is not told.
TEST_F(OwnProcessTest, ClosedFilesFactsAreRefused) {
    const std::string closed = dir + "/notes.txt";
    std::ofstream(dir + "/open.txt") << "open";
    ASSERT_EQ(symlink(closed.c_str(), (dir + "/link").c_str()), 0);
    Services services;
    // Matches by prefix, so `notes.txt.old`, which is never created, gets -5000 as well and not
    // the -43 of a missing file. The path of `link` doesn't match by itself; its refusal depends
    // on the target being checked too.
    services.closed = [closed](const std::string& path) { return path.starts_with(closed); };
    for (const char* name : {"notes.txt", "link", "notes.txt.old"}) {
        const std::string file = "POSIX file \"" + dir + "/" + name + "\"";
        for (const std::string_view command : {"info for ", "get eof ", "read ", "size of (info for "}) {
            const std::string source = std::string(command) + file + (command.starts_with("size") ? ")" : "");
            EXPECT_EQ(shown(run(source, services)), "error -5000") << source;
        }
    }
    EXPECT_EQ(shown(run("size of (info for POSIX file \"" + dir + "/open.txt\")", services)), "4");
    std::remove((dir + "/open.txt").c_str());
    std::remove((dir + "/link").c_str());
}

TEST_F(OwnProcessTest, TextAndNumberAdditions) {
    EXPECT_EQ(shown(run("offset of \"lo\" in \"Hello\"")), "4");
    EXPECT_EQ(shown(run("offset of \"z\" in \"Hello\"")), "0");
    // 138 is the Mac Roman code of ä, and both directions must agree on it.
    EXPECT_EQ(
        shown(
            run("{ASCII character 65, ASCII character 138, ASCII number \"a\", ASCII number \"\xC3\xA4\"}")),
        "{\"A\", \"\xC3\xA4\", 97, 138}");
    // Plain `round` takes a tie to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; `as taught
    // in school` takes 2.5 to 3.
    EXPECT_EQ(shown(run("{round 2.5, round 3.5, round 2.5 rounding up, round -2.5 rounding down, "
                        "round 2.7 rounding toward zero, round 2.5 rounding as taught in school}")),
              "{2, 4, 3, -3, 2, 3}");
    // Both bounds are inclusive. Fifty draws make a wrong bound likely to show: if 7 were as
    // likely as the rest, all fifty would miss it about once in 2,200 runs.
    auto n =
        run("set r to {}\nrepeat 50 times\nset end of r to random number from 1 to 6\nend repeat\nreturn r");
    ASSERT_TRUE(n);
    for (const auto& item : n.value().items()) {
        auto v = dataAs<int32_t>(item.value);
        ASSERT_TRUE(v);
        EXPECT_GE(*v, 1);
        EXPECT_LE(*v, 6);
    }
    auto real = run("random number");
    ASSERT_TRUE(real);
    EXPECT_EQ(real.value().type(), DescType::float64);
    EXPECT_EQ(shown(run("(random number 10 with seed 3) = (random number 10 with seed 3)")), "true");
    auto gmt = run("time to GMT");
    ASSERT_TRUE(gmt);
    EXPECT_EQ(gmt.value().type(), DescType::sInt32);
}

TEST_F(OwnProcessTest, DatesClipboardDelayAndSystemInfo) {
    Services fixed;
    fixed.now = [] { return 1781600000.0; };  // a Wednesday in 2026, UTC
    // The expected dates are local time, so the zone is pinned for the whole process. 1781600000
    // is 20620 days and 32000 seconds, and 32000 seconds is 8:53:20. With the clock fixed, both
    // `current date` calls in the subtraction agree and leave exactly 3600.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(shown(run("current date", fixed)), "date \"Tuesday, June 16, 2026 at 8:53:20 AM\"");
    EXPECT_EQ(
        shown(run("set d to current date\nreturn {year of d, month of d, day of d, hours of d}", fixed)),
        "{2026, June, 16, 8}");
    EXPECT_EQ(shown(run("(current date) - ((current date) - 3600)", fixed)), "3600");

    EXPECT_EQ(shown(run("the clipboard")), "\"\"");
    EXPECT_EQ(shown(run("set the clipboard to \"x\"\nreturn the clipboard")), "\"x\"");

    // No real wait happens: `run` installs a sleep that only adds to `slept`.
    ASSERT_TRUE(run("delay 1.5"));
    EXPECT_DOUBLE_EQ(slept, 1.5);

    auto info = run("system info");
    ASSERT_TRUE(info);
    EXPECT_NE(info.value().find(fourCC("siav")), nullptr);
    EXPECT_EQ(shown(run("AppleScript version of (system info)")), "\"2.8\"");
}

TEST_F(OwnProcessTest, CommandsThatNeedAUserOrRunOutsideCode) {
    struct Case {
        std::string source;
        int32_t number;
    };
    // Commands that need a user's answer or attention have their own error number. Those that
    // would run or load other code, and an unknown event code, fail as not handled.
    const Case cases[] = {
        {"display dialog \"x\"", ErrorNumber::noUserInteraction},
        {"display notification \"x\"", ErrorNumber::noUserInteraction},
        {"choose file", ErrorNumber::noUserInteraction},
        {"choose from list {1}", ErrorNumber::noUserInteraction},
        {"do shell script \"ls\"", ErrorNumber::notHandled},
        {"run script \"1\"", ErrorNumber::notHandled},
        {"load script file \"Macintosh HD:x.scpt\"", ErrorNumber::notHandled},
        {"store script {} in file \"Macintosh HD:x.scpt\"", ErrorNumber::notHandled},
        {"open location \"https://example.com\"", ErrorNumber::notHandled},
        {"\xC2\xAB"
         "event abcdefgh\xC2\xBB",
         ErrorNumber::notHandled},
    };
    for (const auto& c : cases) {
        auto r = run(c.source);
        ASSERT_FALSE(r) << c.source;
        EXPECT_EQ(r.error().number, c.number) << c.source;
    }
    // Unlike `display notification`, these must succeed, so a script that beeps or logs carries
    // on.
    EXPECT_TRUE(run("beep\nsay \"hi\"\nlog \"x\""));
}

TEST_F(OwnProcessTest, EventsToOtherProcessesGoToTheDeliverService) {
    Services services;
    services.isRunning = [](std::string_view) { return true; };
    std::vector<std::string> delivered;
    // The reply goes back through the reference, and the returned 0 means no error. The event's
    // address attribute holds the target's bundle id as UTF-8 bytes.
    services.deliver = [&](const Descriptor& event, Descriptor& reply, int32_t, int32_t) -> OSStatus {
        delivered.push_back(decodeUTF8(event.attribute(Keyword::address)->data()));
        reply = Testing::replyWith(Descriptor::text("Finder"));
        return 0;
    };
    auto r = run("tell application \"Finder\" to get name", services);
    ASSERT_TRUE(r);
    EXPECT_EQ(stringValue(r.value()), "Finder");
    // Comparing the whole vector also proves that exactly one event was sent.
    EXPECT_EQ(delivered, std::vector<std::string>{"com.apple.finder"});
}

}  // namespace
}  // namespace corvane::Scripting
