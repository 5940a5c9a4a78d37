/*
 * Checks how a parsed profile becomes a Landlock plan and how that plan is cut down for older
 * kernels. The tests share one directory tree on disk; each writes profile text for it, reads it
 * with Profile::read and passes the result to compile along with a SystemTree and the process id.
 * The main table then looks up individual paths in the plan and compares their exact rights. The
 * other tests cover closed places behind links, which yield no plan, and forAbi, which moves what
 * a kernel cannot enforce into the call filter.
 */
#include "Platform/Sandbox/SandboxPlan.h"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "Platform/Sandbox/SandboxFixture.h"

namespace corvane::Sandbox {
namespace {

constexpr std::uint64_t none = 0;
constexpr std::uint64_t R = readAccess;
// Landlock rejects a rule on a plain file that carries rights meant for folders, so expectations
// for files use these masked values.
constexpr std::uint64_t Rf = readAccess & Landlock::onFiles;
constexpr std::uint64_t W = writeAccess;
constexpr std::uint64_t Wf = writeAccess & Landlock::onFiles;

// The tree is built once for the whole suite, so a test must not change it: a file added or
// removed would alter what later tests compile.
class SandboxPlanTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tree = new testing::SandboxTree(); }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }
    static testing::SandboxTree* tree;
};
testing::SandboxTree* SandboxPlanTest::tree = nullptr;

// The rights expected in the path's own rule, not the rights in effect there. A path can show none
// and still be readable through a rule on a folder above it.
struct Expect {
    std::string path;  // relative to the tree unless absolute
    std::uint64_t access;
};

// reads, writes and files are closed places and granted holds opened ones, all relative to the
// tree. devices is filter text in which {root} stands for the tree's root.
struct Row {
    const char* name;
    std::vector<std::string> reads, writes, files, granted;
    std::string devices;
    std::vector<Expect> expected;
};

// A Landlock rule covers everything beneath its folder, and further rules can only add rights. A
// denial inside a folder therefore cannot be subtracted; the folder goes without the denied right,
// and its other entries get rules of their own. With granted open and granted/locked closed,
// granted has none while granted/a.txt has Rf | Wf.
TEST_F(SandboxPlanTest, CarvesDeniedPlacesOutOfGrantedOnes) {
    // Home has none even in the first row, because the library folder denied beneath it splits it.
    // When only writing is closed in granted/locked, granted keeps R, so granted/a.txt needs just
    // Wf and locked needs no rule. The same inheritance gives devs/ttys1 only Wf, whereas open.txt
    // needs Rf | Wf because the tree's root has no rule to inherit from.
    const Row rows[] = {
        {"an empty request: everything readable but the library folders, writable only the temporary folder",
         {},
         {},
         {},
         {},
         "",
         {{"/", none},
          {"/usr", R},
          {"/tmp", none},
          {"", none},
          {"home", none},
          {"home/notes.txt", Rf},
          {"home/Private", R},
          {"temp", R | W},
          {"outside", R},
          {"granted", R},
          {"link", none},
          // Only the process's own folder of the process file system is readable, and what is not a
          // process there.
          {"/proc", none},
          {"/proc/" + std::to_string(getpid()), R},
          {"/proc/1", none},
          {"/proc/self", none},
          {"/proc/sys", R},
          {"/proc/meminfo", Rf}}},
        {"a granted folder", {}, {}, {}, {"granted"}, "", {{"granted", R | W}, {"outside", R}}},
        {"a closed folder, and the link to it",
         {"home/Private"},
         {},
         {},
         {},
         "",
         {{"home/Private", none}, {"home/notes.txt", Rf}, {"link", none}}},
        {"a closed folder inside a granted one",
         {"granted/locked"},
         {},
         {},
         {"granted"},
         "",
         {{"granted", none},
          {"granted/a.txt", Rf | Wf},
          {"granted/locked", none},
          {"granted/locked/inner.txt", none}}},
        {"a closed write inside a granted folder",
         {},
         {"granted/locked"},
         {},
         {"granted"},
         "",
         {{"granted", R}, {"granted/a.txt", Wf}, {"granted/locked", none}}},
        {"a closed file and the names beside it",
         {},
         {},
         {"home/plan.txt"},
         {"home"},
         "",
         {{"home/plan.txt", none},
          {"home/plan.txt.bak", none},
          {"home/notes.txt", Rf | Wf},
          {"home/Private", R | W}}},
        {"a closed place still to come splits its deepest existing ancestor",
         {"granted/new/deeper"},
         {},
         {},
         {"granted"},
         "",
         {{"granted", none}, {"granted/a.txt", Rf | Wf}, {"granted/locked", R | W}}},
        {"a granted folder inside a closed one grants nothing",
         {"home"},
         {},
         {},
         {"home/Private"},
         "",
         {{"home", none}, {"home/Private", none}}},
        {"a pattern allows the entries that match now",
         {},
         {},
         {},
         {},
         "(regex #\"^{root}/devs/ttys[0-9]+$\")",
         {{"devs", R}, {"devs/ttys1", Wf}, {"devs/ttys22", Wf}, {"devs/ttysx", none}, {"devs/ttys", none}}},
        {"a literal allows a file, never a folder",
         {},
         {},
         {},
         {},
         "(literal \"{root}/open.txt\") (literal \"{root}/outside\")",
         {{"open.txt", Rf | Wf}, {"outside", R}}},
        {"devices: /dev/fd is a link here and gets nothing",
         {},
         {},
         {},
         {},
         "(literal \"/dev/null\") (subpath \"/dev/fd\")",
         {{"/dev", R}, {"/dev/null", Wf}, {"/dev/fd", none}}},
    };
    const SystemTree system;
    for (const auto& row : rows) {
        auto absolute = [&](const std::string& path) {
            // An empty path is not absolute, so it becomes the tree's root.
            return path.starts_with("/") ? path : tree->path(path);
        };
        auto all = [&](const std::vector<std::string>& paths) {
            std::vector<std::string> result;
            for (const auto& path : paths) result.push_back(absolute(path));
            return result;
        };
        testing::Places places;
        places.home = tree->path("home");
        places.reads = all(row.reads);
        places.writes = all(row.writes);
        places.files = all(row.files);
        places.granted = all(row.granted);
        places.temporary = {tree->path("temp")};
        places.devices = row.devices;
        // Replaces one placeholder per pass until none is left; 6 is the length of {root}. It ends
        // because the inserted root does not contain the placeholder itself.
        for (std::size_t at; (at = places.devices.find("{root}")) != std::string::npos;) {
            places.devices.replace(at, 6, tree->root());
        }
        const auto profile = Profile::read(testing::profileText(places));
        ASSERT_TRUE(profile) << row.name;
        // The process id decides which folder under /proc stays readable, and the table expects R
        // for this process and none for process 1.
        const auto plan = compile(*profile, system, getpid());
        ASSERT_TRUE(plan) << row.name;
        for (const auto& expect : row.expected) {
            const PathRule* rule = plan->rule(absolute(expect.path));
            // A missing rule and a rule without rights count as the same. The comparison is exact,
            // so a right too many fails just as one too few does.
            EXPECT_EQ(rule != nullptr ? rule->access : none, expect.access)
                << row.name << ": " << expect.path;
        }
        // Goes over the whole plan, not just the listed paths, so no rule anywhere may permit
        // running a program or creating a device node.
        for (const auto& rule : plan->paths) {
            EXPECT_EQ(rule.access & (Landlock::execute | Landlock::makeChar | Landlock::makeBlock), 0u)
                << row.name << ": " << rule.path;
        }
    }
}

TEST_F(SandboxPlanTest, RefusesAClosedPlaceReachedThroughALink) {
    // The tree's link points to home/Private. The three cases are an existing file behind the
    // link, the link itself, and a name behind it that does not exist yet.
    for (const char* closed : {"link/secret.txt", "link", "link/not-yet"}) {
        testing::Places places;
        places.home = tree->path("home");
        places.reads = {tree->path(closed)};
        const auto profile = Profile::read(testing::profileText(places));
        // The text must parse, so that the refusal below can only come from compile.
        ASSERT_TRUE(profile);
        EXPECT_FALSE(compile(*profile, SystemTree(), getpid())) << closed;
    }
}

// An older kernel is handed only what it knows; what it cannot enforce moves to the filter.
TEST_F(SandboxPlanTest, FitsThePlanToOlderLandlockAbis) {
    testing::Places places;
    places.home = tree->path("home");
    places.granted = {tree->path("granted")};
    places.temporary = {tree->path("temp")};
    const auto profile = Profile::read(testing::profileText(places));
    ASSERT_TRUE(profile);
    const auto plan = compile(*profile, SystemTree(), getpid());
    ASSERT_TRUE(plan);
    // Returns a count, not a yes or no, so a call that is filtered twice also fails the checks
    // below. Taking call as a std::string makes the comparison one of text, not of pointers.
    auto filters = [](const SandboxPlan& fitted, const std::string& call) {
        return std::count_if(fitted.calls.begin(), fitted.calls.end(),
                             [&](const CallRule& rule) { return call == rule.name; });
    };
    struct Fit {
        int abi;
        std::uint64_t handled;
        bool network, scoped, truncateFiltered;
    };
    // File rights are counted from bit 0: ABI 1 knows 13 of them, ABI 2 adds one, and ABI 3 adds
    // truncation, giving (1 << 15) - 1. ABI 4 brings network rules and no new file right, ABI 5
    // completes the file rights, and ABI 6 adds scoping.
    for (const Fit& fit : {Fit{1, (1ull << 13) - 1, false, false, true}, Fit{2, (1ull << 14) - 1, false, false, true},
                           Fit{3, (1ull << 15) - 1, false, false, false}, Fit{4, (1ull << 15) - 1, true, false, false},
                           Fit{5, Landlock::allFileSystem, true, false, false},
                           Fit{6, Landlock::allFileSystem, true, true, false}}) {
        // Every fit starts from the same full plan, so one ABI's cuts do not carry over to the
        // next.
        const SandboxPlan fitted = forAbi(*plan, fit.abi);
        EXPECT_EQ(fitted.handledFileSystem, fit.handled) << fit.abi;
        // The kernel rejects a rule naming a right outside the handled set, so each leftover bit
        // must be gone from the paths too.
        for (const auto& rule : fitted.paths) EXPECT_EQ(rule.access & ~fit.handled, 0u) << fit.abi << rule.path;
        EXPECT_EQ(fitted.handledNetwork != 0, fit.network) << fit.abi;
        EXPECT_EQ(fitted.scoped != 0, fit.scoped) << fit.abi;
        EXPECT_EQ(filters(fitted, "truncate"), fit.truncateFiltered ? 1 : 0) << fit.abi;
        // Opening a file can also truncate it, so below ABI 3 openat needs a filter rule alongside
        // truncate.
        EXPECT_EQ(filters(fitted, "openat"), fit.truncateFiltered ? 1 : 0) << fit.abi;
        // Sockets stay refused whatever the ABI: that is what keeps TCP and abstract sockets closed.
        EXPECT_EQ(filters(fitted, "socket"), 1) << fit.abi;
        EXPECT_EQ(filters(fitted, "connect"), 1) << fit.abi;
    }
}

}  // namespace
}  // namespace corvane::Sandbox
