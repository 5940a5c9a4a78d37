#include "OsaFilter/ScriptBox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "OsaFilter/Wire.h"
#include "Platform/Sandbox/SandboxFixture.h"

namespace corvane {

class ScriptBoxTest : public ::testing::Test {
  protected:
    static std::vector<std::string> besideForms(const std::vector<std::string>& paths) {
        return ScriptBox::besideForms(paths);
    }
    static std::string header() {
        return "(version 1)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)"
               "(deny process-info* (target others))";
    }
    static std::string temporaryFilters() {
        std::string text;
        for (const auto& folder : ScriptBox::temporaryFolders()) text += "(subpath \"" + folder + "\") ";
        return text;
    }
};

namespace {

const char* const devices =
    "(literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") (literal \"/dev/ptmx\") "
    "(literal \"/dev/dtracehelper\") (regex #\"^/dev/ttys[0-9]+$\") (subpath \"/dev/fd\")";

}  // namespace

// Only the run's own temporary folder, never the system's: without one there is none.
TEST_F(ScriptBoxTest, TheTemporaryFolderIsTheRunsOwnResolved) {
    testing::SandboxTree tree(CORVANE_BINARY_DIR);
    std::filesystem::create_symlink(tree.path("temp"), tree.path("to-temp"));
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    struct Row {
        const char* tmpdir;  // nullptr: unset
        std::vector<std::string> folders;
    };
    const Row rows[] = {
        {nullptr, {}},
        {"", {}},
        {"relative/temp", {}},
        {"/nonexistent-corvane-temp", {}},
    };
    for (const auto& row : rows) {
        if (row.tmpdir == nullptr) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", row.tmpdir, 1);
        }
        EXPECT_EQ(ScriptBox::temporaryFolders(), row.folders) << (row.tmpdir ? row.tmpdir : "unset");
    }
    setenv("TMPDIR", tree.path("to-temp/").c_str(), 1);
    EXPECT_EQ(ScriptBox::temporaryFolders(), std::vector<std::string>{tree.path("temp")});
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(ScriptBox::devices, devices);
}

TEST_F(ScriptBoxTest, ProfileOfTheExample) {
    const std::string expected =
        header() +
        "(deny file-read* (subpath \"/Users/someone/Library/Script Libraries\"))"
        "(deny file-read* (subpath \"/Library/Script Libraries\"))"
        "(deny file-read* (subpath \"/Network/Library/Script Libraries\"))"
        "(deny file-write* (require-not (require-any (subpath \"/Users/someone/Work\") " +
        temporaryFilters() + devices + ")))";
    EXPECT_EQ(ScriptBox::profile("/Users/someone", {}, {}, {}, {"/Users/someone/Work"}), expected);
}

TEST_F(ScriptBoxTest, ProfileOrdersTheRulesAndQuotesEveryPath) {
    const std::string expected =
        header() +
        "(deny file-read* (subpath \"/h/Library/Script Libraries\"))"
        "(deny file-read* (subpath \"/Library/Script Libraries\"))"
        "(deny file-read* (subpath \"/Network/Library/Script Libraries\"))"
        "(deny file-write* (require-not (require-any " +
        temporaryFilters() + devices +
        ")))"
        "(deny file-read* file-write* (subpath \"/h/say \\\"hi\\\"\"))"
        "(deny file-read* file-write* (subpath \"/h/b\"))"
        "(deny file-read* file-write* (regex (string-append \"^\" (regex-quote \"/h/back\\\\slash.txt\") "
        "\"[^/]*$\")))"
        "(deny file-write* (subpath \"/h/w\"))";
    EXPECT_EQ(ScriptBox::profile("/h", {"/h/say \"hi\"", "/h/b"}, {"/h/w"}, {"/h/back\\slash.txt"}, {}),
              expected);
}

TEST_F(ScriptBoxTest, BesideFormsResolveTheFileAndItsFolder) {
    testing::SandboxTree tree(CORVANE_BINARY_DIR);
    std::filesystem::create_directories(tree.path("real/Notes"));
    std::ofstream(tree.path("real/Notes/a.txt")) << "a";
    std::filesystem::create_symlink(tree.path("real/Notes"), tree.path("home/Notes"));
    std::filesystem::create_symlink(tree.path("real/Notes/a.txt"), tree.path("real/Notes/l.txt"));
    struct Row {
        std::vector<std::string> paths;
        std::vector<std::string> forms;
    };
    const Row rows[] = {
        // The file through a linked folder: both forms are the same resolved path.
        {{tree.path("home/Notes/a.txt")}, {tree.path("real/Notes/a.txt")}},
        // A file that is itself a link: its target, and its own name in its real folder.
        {{tree.path("real/Notes/l.txt")}, {tree.path("real/Notes/a.txt"), tree.path("real/Notes/l.txt")}},
        // A file still to come under a linked folder is written where it will be.
        {{tree.path("home/Notes/later.txt")}, {tree.path("real/Notes/later.txt")}},
        // Relative paths are skipped; equal forms are written once.
        {{"Notes/a.txt", tree.path("real/Notes/a.txt"), tree.path("home/Notes/a.txt")},
         {tree.path("real/Notes/a.txt")}},
    };
    for (const auto& row : rows) EXPECT_EQ(besideForms(row.paths), row.forms) << row.paths.front();
}

// The whole box as the script child gets it: the parent prepares it for a forked child, which enters
// it; every check's number is the child's status when it fails.
TEST_F(ScriptBoxTest, TheChildEntersTheBoxItsParentPrepared) {
    testing::SandboxTree tree(CORVANE_BINARY_DIR);
    std::filesystem::create_symlink(tree.path("granted"), tree.path("to-granted"));
    std::filesystem::create_symlink(tree.path("home"), tree.path("temp/to-home"));
    auto preparation = Sandbox::Preparation::begin();
    ASSERT_TRUE(preparation);
    int frame[2];
    ASSERT_EQ(pipe(frame), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        close(frame[1]);
        setenv("OSA_LIBRARY_PATH", "/somewhere", 1);
        const std::string systemTemporary = "/tmp/corvane-box-" + std::to_string(getpid());
        auto opens = [](const std::string& path, int flags) {
            const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
            return fd >= 0;
        };
        const int write = O_WRONLY | O_CREAT | O_TRUNC;
        if (!ScriptBox::enter(preparation->ruleset(), frame[0])) _exit(1);
        if (std::getenv("OSA_LIBRARY_PATH") != nullptr) _exit(2);
        // The closed place still to come splits the granted folder: its files stay writable.
        if (!opens(tree.path("granted/a.txt"), O_WRONLY | O_TRUNC)) _exit(3);
        if (opens(tree.path("outside/new.txt"), write)) _exit(4);
        if (opens(tree.path("home/Private/secret.txt"), O_RDONLY)) _exit(5);
        if (opens(tree.path("home/plan.txt.bak"), O_RDONLY)) _exit(6);
        if (opens(tree.path("granted/locked/new.txt"), write)) _exit(7);
        // A closed place still to come, named through a link, is closed where it will be.
        if (mkdir(tree.path("granted/later").c_str(), 0700) == 0) _exit(8);
        if (!opens(tree.path("home/notes.txt"), O_RDONLY)) _exit(9);
        if (fork() >= 0) _exit(10);
        if (!opens(tree.path("temp/new.txt"), write)) _exit(11);
        if (opens(systemTemporary, write)) _exit(12);
        if (opens("/proc/" + std::to_string(getppid()) + "/environ", O_RDONLY)) _exit(13);
        // A link in the temporary folder leads to where it points, which is not writable.
        if (opens(tree.path("temp/to-home/new.txt"), write)) _exit(14);
        // Its own process folder is the one it was prepared for.
        if (!opens("/proc/self/status", O_RDONLY)) _exit(15);
        // Both descriptors it entered by are gone.
        if (fcntl(frame[0], F_GETFD) != -1 || fcntl(preparation->ruleset(), F_GETFD) != -1) _exit(16);
        _exit(0);
    }
    close(frame[0]);
    const auto prepared = ScriptBox::prepare(*preparation, child, tree.path("temp"), tree.path("home"),
                                             {tree.path("home/Private"), tree.path("to-granted/later")},
                                             {tree.path("granted/locked")}, {tree.path("home/plan.txt")},
                                             {"granted", tree.path("granted"), tree.path("missing/")});
    EXPECT_TRUE(prepared);
    if (prepared) {
        EXPECT_TRUE(Frame::write(frame[1], FrameKind::sandbox, *prepared));
    }
    close(frame[1]);
    preparation->closeRuleset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the child gets from a broker that could not make its sandbox: no frame, or one of another kind.
TEST_F(ScriptBoxTest, NoWholeFrameNoBox) {
    auto preparation = Sandbox::Preparation::begin();
    ASSERT_TRUE(preparation);
    for (const bool sendsOtherKind : {false, true}) {
        int frame[2];
        ASSERT_EQ(pipe(frame), 0);
        if (sendsOtherKind) {
            EXPECT_TRUE(Frame::write(frame[1], FrameKind::done, Bytes{0, 0, 0, 1}));
        }
        close(frame[1]);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(ScriptBox::enter(preparation->ruleset(), frame[0]) ? 1 : 0);
        close(frame[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sendsOtherKind;
    }
}

}  // namespace corvane
