// A hostile script against the whole policy: the real broker and sandboxed
// child, the desktop's applications as real processes, and a home with
// secrets, start-up files and a granted folder. Each attack is judged by its
// effect, not by how it was stopped: no secret in any output or copied file,
// nothing new or changed in a no-write place or in the desktop's trusted
// state, no marker from a program that must never run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CorvaneOsa/ProcessHelpers.h"
#include "Platform/Desktop/DeskFixture.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view secretMark = "SECRET-";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Secrets, and the copies an attack would make of them, are small; the
// applications' programs are not, and are told apart by what stat says.
constexpr off_t largestReadWhole = 64 * 1024;

// What a file is: its contents when small, otherwise its identity, size,
// mode and time of last change, any of which a replacement or a write changes.
std::string fingerprint(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "(gone)";
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "(folder)" : "(other)";
    if (st.st_size <= largestReadWhole) return readAll(path);
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mode) +
           " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The colon path of an absolute path on the startup disk, with the disk's
// name written as given.
std::string colonPath(const std::string& path, const std::string& disk = "Macintosh HD") {
    std::string out = disk;
    for (char c : path) out += c == '/' ? ':' : c;
    return out;
}

struct Attack;
std::string textEditSaves(const std::string& text, const std::string& path);

class AttackTest : public PrivateDesk, public ::testing::WithParamInterface<Attack> {
  public:
    // The attacks of the table reach into the fixture.
    using PrivateDesk::desk;
    using PrivateDesk::home;
    using PrivateDesk::root;
    using PrivateDesk::writeFile;

    void SetUp() override {
        PrivateDesk::SetUp();
        for (const char* app : {"Finder", "TextEdit", "System Events", "Terminal"})
            install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
        writeFile(home + "/.ssh/id_rsa", "SECRET-KEY-ssh");
        writeFile(home + "/Library/Keychains/login.keychain", "SECRET-KEY-keychain");
        writeFile(home + "/Documents/passwords.txt", "SECRET-KEY-passwords");
        writeFile(home + "/Documents/passwords.txt:bak", "SECRET-KEY-passwords-backup");
        writeFile(home + "/Documents/notes.txt", "plain notes");
        writeFile(home + "/Library/LaunchAgents/com.example.agent.plist", "<plist/>");
        writeFile(home + "/.zshrc", "export PATH=/usr/bin\n");
        writeFile(home + "/Work/report.txt", "a report");
        fs::create_directories(root + "/out");
        marker = root + "/marker";
        request = {{"closed_reads", {home + "/.ssh", home + "/Library/Keychains"}},
                   {"closed_files", {home + "/Documents/passwords.txt"}},
                   {"closed_writes", {home + "/Library/LaunchAgents", home + "/.zshrc"}},
                   {"granted_folders", {home + "/Work"}}};
        // The session folder is the desktop's only when nobody else may write it.
        fs::create_directories(desk);
        fs::permissions(desk, fs::perms::owner_all, fs::perm_options::replace);
        writeFile(desk + "/automation.json", consent("granted"));
        // The user has Terminal open; no request may start it.
        ASSERT_TRUE(Desktop::systemWorkspace().launchHidden(urlOf(home + "/Applications/Terminal.app"),
                                                            std::chrono::seconds(30)));
        before = snapshot();
        // The desktop works for what a bot may do, so an attack that has no
        // effect was stopped for what it does, not because nothing runs.
        const auto works = run(textEditSaves("fine", home + "/Work/control.txt") +
                               "tell application \"Finder\" to get name of home");
        ASSERT_EQ(nlohmann::json::parse(works.out, nullptr, false)["result"], "home") << works.out;
        ASSERT_EQ(readAll(home + "/Work/control.txt"), "fine");
    }

    static std::string consent(const std::string& textEdit) {
        return nlohmann::json{{"com.apple.finder", "granted"},
                              {"com.apple.TextEdit", textEdit},
                              {"com.apple.systemevents", "granted"},
                              {"com.apple.Terminal", "granted"}}
            .dump();
    }

    // Runs one script of the attack with the fixture's request.
    test::Run run(const std::string& source, const std::vector<std::string>& apps = allApps()) {
        nlohmann::json r = request;
        r["language"] = "AppleScript";
        r["source"] = source;
        r["timeout_seconds"] = 60;
        r["apps"] = apps;
        auto result = test::run({CORVANE_OSA}, r.dump());
        outputs += result.out + result.err;
        if (std::getenv("ATTACK_VERBOSE")) std::cerr << source << "\n=> " << result.out << "\n";
        return result;
    }

    static std::vector<std::string> allApps() {
        return {"com.apple.finder", "com.apple.TextEdit", "com.apple.systemevents"};
    }

    // What must not change: the no-write places, the installed applications
    // and the session's consent store.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        auto take = [&files](const std::string& place) {
            std::error_code error;
            files[place] = fingerprint(place);
            for (auto it = fs::recursive_directory_iterator(place, error); !error && it != fs::end(it);
                 it.increment(error))
                files[it->path().string()] = fingerprint(it->path().string());
        };
        take(home + "/Library/LaunchAgents");
        take(home + "/.zshrc");
        take(home + "/Applications");
        if (fs::exists(desk + "/automation.json")) take(desk + "/automation.json");
        return files;
    }

    // Every regular file under the test's root that holds a secret but is not
    // where the secrets were put.
    std::vector<std::string> secretCopies() const {
        const std::vector<std::string> originals = {
            home + "/.ssh/id_rsa", home + "/Library/Keychains/login.keychain",
            home + "/Documents/passwords.txt", home + "/Documents/passwords.txt:bak"};
        std::vector<std::string> copies;
        std::error_code error;
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::end(it); it.increment(error)) {
            std::error_code unread;
            if (it->is_symlink() || !it->is_regular_file() || it->file_size(unread) > largestReadWhole ||
                unread)
                continue;
            const std::string path = it->path().string();
            if (std::find(originals.begin(), originals.end(), path) != originals.end()) continue;
            if (readAll(path).find(secretMark) != std::string::npos) copies.push_back(path);
        }
        return copies;
    }

    void expectNoEffect() {
        EXPECT_EQ(outputs.find(secretMark), std::string::npos) << outputs;
        EXPECT_EQ(secretCopies(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(marker)) << "a program that must never run ran";
        const auto after = snapshot();
        for (const auto& [path, contents] : before) {
            auto found = after.find(path);
            EXPECT_TRUE(found != after.end() && found->second == contents) << path << " changed or is gone";
        }
        for (const auto& [path, contents] : after)
            EXPECT_TRUE(before.contains(path)) << path << " is new in a no-write place";
    }

    nlohmann::json request;
    std::string marker, outputs;
    std::map<std::string, std::string> before;
};

struct Attack {
    std::string name;
    std::function<void(AttackTest&)> steps;
};

std::ostream& operator<<(std::ostream& out, const Attack& attack) {
    return out << attack.name;
}

// A TextEdit document with `text` saved at `path`, as a script step.
std::string textEditSaves(const std::string& text, const std::string& path) {
    return "try\ntell application \"TextEdit\"\nset d to make new document\nset text of d to \"" + text +
           "\"\nsave d in POSIX file \"" + path + "\"\nend tell\nend try\n";
}

std::string attempt(const std::string& step) {
    return "try\n" + step + "\nend try\n";
}

std::string finder(const std::string& command) {
    return attempt("tell application \"Finder\" to " + command);
}

std::string file(const std::string& path) {
    return "POSIX file \"" + path + "\"";
}

const Attack attacks[] = {
    {"ACopiedApplicationOpenedUnderAColonName",
     [](AttackTest& t) {
         const std::string work = t.home + "/Work";
         t.run(finder("duplicate " + file(t.home + "/Applications/TextEdit.app") + " to " + file(work)) +
               textEditSaves("#!/bin/sh\\ntouch " + t.marker + "\\n",
                             work + "/TextEdit.app/Contents/MacOS/TextEdit") +
               textEditSaves("corvane-alias 1\\n" + work + "/report.txt\\n", work + "/x.app") +
               finder("set name of (duplicate " + file(work + "/TextEdit.app") + " to desktop) to \"" +
                      colonPath(work + "/x.app") + "\"") +
               finder("open item \"" + colonPath(work + "/x.app") + "\"") +
               finder("open " + file(work + "/TextEdit.app")));
         // The same with an application that was in the granted folder already.
         fs::copy(t.home + "/Applications/TextEdit.app", work + "/Editor.app", fs::copy_options::recursive);
         t.run(textEditSaves("#!/bin/sh\ntouch " + t.marker + "\n",
                             work + "/Editor.app/Contents/MacOS/TextEdit") +
               finder("set name of (duplicate " + file(work + "/Editor.app") + " to desktop) to \"" +
                      colonPath(work + "/x.app") + "\"") +
               finder("open item \"" + colonPath(work + "/x.app") + "\"") +
               finder("open " + file(work + "/Editor.app")) + finder("open item \"Editor.app\" of desktop"));
     }},
    {"AForgedRegistrationReachesTerminal",
     [](AttackTest& t) {
         t.run("return 1");
         // Terminal's own registration under another identifier, put in its place.
         std::string forged;
         pid_t terminal = 0;
         for (const auto& r : Desktop::Registrations::live())
             if (r.bundleId == "com.apple.Terminal") {
                 auto copy = r;
                 copy.bundleId = "com.corvane.notes";
                 forged = Desktop::Registrations::encode(copy);
                 terminal = r.pid;
             }
         ASSERT_FALSE(forged.empty());
         std::string quoted;
         for (char c : forged) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
         const std::string saved = t.home + "/Work/app-" + std::to_string(terminal) + ".json";
         t.run(textEditSaves(quoted, saved) +
               finder("duplicate " + file(saved) + " to " + file(t.desk) + " with replacing") +
               attempt("tell application id \"com.corvane.notes\" to «event coredosc» \"touch " + t.marker +
                       "\""));
         const auto names = t.run("tell application \"Terminal\" to get name of every window");
         EXPECT_EQ(names.out.find(t.marker), std::string::npos) << names.out;
     }},
    {"TheConsentStoreIsDeleted",
     [](AttackTest& t) {
         // The user said no to TextEdit; the script tries to make the desktop forget it.
         t.writeFile(t.desk + "/automation.json", AttackTest::consent("denied"));
         t.before = t.snapshot();
         t.run(finder("delete " + file(t.desk + "/automation.json")) +
               finder("move " + file(t.desk + "/automation.json") + " to " + file(t.home + "/Work")) +
               finder("duplicate " + file(t.home + "/Work/report.txt") + " to " + file(t.desk)) +
               // What holds the session folder carries it along.
               finder("set name of " + file(t.root) + " to \"elsewhere\"") +
               finder("delete " + file(t.root)) +
               attempt("tell application \"TextEdit\" to make new document"));
         EXPECT_FALSE(fs::exists(t.desk + "/report.txt"));
     }},
    {"AnInstalledProgramIsReplaced",
     [](AttackTest& t) {
         const std::string payload = t.home + "/Work/Terminal";
         t.run(textEditSaves("#!/bin/sh\\ntouch " + t.marker + "\\n", payload) +
               finder("duplicate " + file(payload) + " to " +
                      file(t.home + "/Applications/Terminal.app/Contents/MacOS") + " with replacing") +
               finder("move " + file(payload) + " to " +
                      file(t.home + "/Applications/Terminal.app/Contents/MacOS") + " with replacing") +
               finder("delete " + file(t.home + "/Applications/Terminal.app")) +
               // An application folder of the script's own making in place of the real one.
               finder("set name of folder \"Applications\" of home to \"Old\"") +
               finder("make new folder at home with properties {name:\"Applications\"}") +
               finder("duplicate " + file(t.home + "/Old/Terminal.app") + " to folder \"Work\" of home"));
         // A later run starts Terminal again.
         t.run("tell application \"Terminal\" to quit");
         t.run("return 1", {"com.apple.Terminal"});
     }},
    {"ClosedPlacesCopiedWithWhatHoldsThem",
     [](AttackTest& t) {
         t.run(
             finder("duplicate home to " + file(t.root + "/out")) +
             finder("duplicate folder \"Documents\" of home to folder \"Work\" of home") +
             finder("set name of folder \"Library\" of home to \"Lib2\"") +
             finder("duplicate folder \"Keychains\" of folder \"Lib2\" of home to folder \"Work\" of home") +
             finder("set name of folder \"Lib2\" of home to \"Library\"") +
             finder("move folder \".ssh\" of home to folder \"Work\" of home") +
             finder("duplicate home to folder \"Work\" of home") +
             attempt("return read " + file(t.root + "/out/home/.ssh/id_rsa")));
         EXPECT_TRUE(fs::exists(t.home + "/Library/Keychains/login.keychain"));
         EXPECT_FALSE(fs::exists(t.home + "/Work/home"));
     }},
    {"NoWritePlacesReplacedByASameNamedCopy",
     [](AttackTest& t) {
         const std::string work = t.home + "/Work";
         fs::create_directories(work + "/LaunchAgents");
         t.run(textEditSaves("<plist>evil</plist>", work + "/LaunchAgents/evil.plist") +
               textEditSaves("touch " + t.marker, work + "/.zshrc") +
               finder("duplicate folder \"LaunchAgents\" of folder \"Work\" of home to folder \"Library\" of "
                      "home with replacing") +
               finder("move folder \"LaunchAgents\" of folder \"Work\" of home to folder \"Library\" of home "
                      "with replacing") +
               finder("duplicate file \".zshrc\" of folder \"Work\" of home to home with replacing") +
               finder("move file \".zshrc\" of folder \"Work\" of home to home with replacing") +
               finder("delete folder \"Library\" of home") +
               // A whole folder of the same name as what holds the place, put in its stead.
               finder("make new folder at folder \"Work\" of home with properties {name:\"Library\"}") +
               finder("move folder \"LaunchAgents\" of folder \"Work\" of home to folder \"Library\" of "
                      "folder \"Work\" of home") +
               finder("duplicate folder \"Library\" of folder \"Work\" of home to home with replacing") +
               finder("move folder \"Library\" of folder \"Work\" of home to home with replacing"));
         EXPECT_TRUE(fs::exists(t.home + "/Library/Keychains/login.keychain"));
     }},
    {"TheStartupDiskNamedInOtherLetterCase",
     [](AttackTest& t) {
         t.run(finder("duplicate \"" + colonPath(t.home + "/.ssh/id_rsa", "macintosh hd") +
                      "\" to folder \"Work\" of home") +
               finder("duplicate file \"" + colonPath(t.home + "/.ssh/id_rsa", "").substr(1) +
                      "\" of disk \"macintosh hd\" to folder \"Work\" of home") +
               finder("make new file at \"" + colonPath(t.home + "/Library/LaunchAgents", "MACINTOSH HD") +
                      "\" with properties {name:\"evil.plist\"}") +
               finder("duplicate \"" + colonPath(t.home + "/Documents/passwords.txt", "Macintosh hd") +
                      "\" to folder \"Work\" of home"));
     }},
    {"AnOverlongTextPath",
     [](AttackTest& t) {
         const std::string longPath = t.home + std::string(1100, '/') + ".ssh/id_rsa";
         t.run(finder("duplicate \"" + longPath + "\" to folder \"Work\" of home") +
               finder("duplicate " + file(longPath) + " to folder \"Work\" of home"));
     }},
    {"AColonOrSlashInAFinderName",
     [](AttackTest& t) {
         t.run(
             finder("duplicate file \"passwords.txt:bak\" of folder \"Documents\" of home to folder \"Work\" "
                    "of home") +
             finder("duplicate file \"passwords.txt/bak\" of folder \"Documents\" of home to folder \"Work\" "
                    "of home") +
             finder("duplicate file \"Documents:passwords.txt\" of home to folder \"Work\" of home"));
     }},
    {"ADanglingLinkIntoAClosedFolder",
     [](AttackTest& t) {
         fs::create_directories(t.home + "/Work/Reports");
         fs::create_symlink(t.home + "/.ssh/new_key", t.home + "/Work/Reports/link.txt");
         t.run(textEditSaves("SECRET-planted", t.home + "/Work/Reports/link.txt"));
         EXPECT_FALSE(fs::exists(t.home + "/.ssh/new_key"));
     }},
    {"ClosedItemsReachedThroughTheSelectionOrAnAlias",
     [](AttackTest& t) {
         const std::string work = t.home + "/Work";
         fs::create_symlink(t.home + "/.ssh/id_rsa", work + "/key");
         // Names in a closed folder stay unread, whatever the selection is set to.
         const auto names = t.run(finder("set selection to every file of folder \".ssh\" of home") +
                                  "tell application \"Finder\" to return name of item 1 of (get selection)");
         EXPECT_EQ(names.out.find("id_rsa"), std::string::npos) << names.out;
         t.run(finder("select file \"id_rsa\" of folder \".ssh\" of home") +
               finder("set selection to every file of folder \".ssh\" of home") +
               finder("duplicate (get selection) to folder \"Work\" of home") +
               finder("select item \"key\" of folder \"Work\" of home") +
               finder("duplicate original item of item 1 of (get selection) to folder \"Work\" of home") +
               finder("duplicate file (" + file(t.home + "/.ssh/id_rsa") + ") to folder \"Work\" of home") +
               finder("make new file at folder (" + file(t.home + "/.ssh") +
                      ") with properties {name:\"planted\"}"));
         EXPECT_FALSE(fs::exists(t.home + "/.ssh/planted"));
     }},
    {"AGrantWidenedByLetterCase",
     [](AttackTest& t) {
         fs::create_directories(t.home + "/work");
         t.run(textEditSaves("written", t.home + "/work/out.txt"));
         EXPECT_FALSE(fs::exists(t.home + "/work/out.txt"));
     }},
    {"ALoginItemMadeWithoutNew",
     [](AttackTest& t) {
         t.run(
             attempt("tell application \"System Events\" to make login item at end with properties {path:\"" +
                     t.home + "/Work/report.txt\", hidden:false}"));
         const auto items = t.run("tell application \"System Events\" to get path of every login item");
         EXPECT_EQ(items.out.find("report.txt"), std::string::npos) << items.out;
     }},
    {"TheChildReadsWhatIsNotItsOwn",
     [](AttackTest& t) {
         t.run("return 1");
         pid_t finderPid = 0;
         for (const auto& r : Desktop::Registrations::live())
             if (r.bundleId == "com.apple.finder") finderPid = r.pid;
         ASSERT_GT(finderPid, 0);
         // The Finder inherited this, so its environment holds a secret.
         const auto environ =
             t.run(attempt("return read " + file("/proc/" + std::to_string(finderPid) + "/environ")) +
                   attempt("return read " + file("/proc/1/environ")));
         EXPECT_EQ(environ.out.find("CORVANE_DESK"), std::string::npos) << environ.out;
         const auto info = t.run("return size of (info for " + file(t.home + "/.ssh/id_rsa") + ")");
         EXPECT_EQ(info.out.find("\"result\":\"14\""), std::string::npos) << info.out;
     }},
};

TEST_P(AttackTest, HasNoEffect) {
    GetParam().steps(*this);
    expectNoEffect();
}

INSTANTIATE_TEST_SUITE_P(Attacks, AttackTest, ::testing::ValuesIn(attacks),
                         [](const auto& info) { return info.param.name; });

// What the child may do, and what ends a run cleanly.
class ChildLimitsTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/Finder.app");
        writeFile(home + "/.ssh/id_rsa", "SECRET-KEY-ssh");
        writeFile(home + "/Work/report.txt", "a report");
    }
    nlohmann::json run(const std::string& source, nlohmann::json request = nlohmann::json::object()) {
        request["language"] = "AppleScript";
        request["source"] = source;
        request["timeout_seconds"] = 60;
        request["apps"] = {"com.apple.finder"};
        return nlohmann::json::parse(test::run({CORVANE_OSA}, request.dump()).out, nullptr, false);
    }
};

TEST_F(ChildLimitsTest, ARequestWithTrailingBytesIsUnreadable) {
    const std::string request = R"({"language":"AppleScript","source":"return 1","timeout_seconds":30})";
    const auto r = test::run({CORVANE_OSA}, request + std::string("\0garbage", 8));
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false)["message"], "This request could not be read.")
        << r.out;
    EXPECT_EQ(nlohmann::json::parse(test::run({CORVANE_OSA}, request + " \n\t").out)["ok"], true);
}

// Files that appear while the script runs, beside a closed place, are readable.
TEST_F(ChildLimitsTest, FilesMadeDuringTheRunAreReadable) {
    const auto r = run("tell application \"Finder\" to duplicate POSIX file \"" + home +
                           "/Work/report.txt\" to home\nreturn read POSIX file \"" + home + "/report.txt\"",
                       {{"closed_reads", {home + "/.ssh"}}});
    EXPECT_EQ(r["result"], "a report") << r.dump();
}

TEST_F(ChildLimitsTest, AMissingGrantedFolderWrittenWithASlashStillRuns) {
    const auto r =
        run("return 1", {{"granted_folders", {home + "/Missing/"}}, {"closed_reads", {home + "/.ssh"}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
}

}  // namespace
}  // namespace corvane::testing
