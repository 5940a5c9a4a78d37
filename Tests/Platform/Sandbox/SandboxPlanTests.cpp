#include "Platform/Sandbox/SandboxPlan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/Sandbox/SandboxFixture.h"

namespace corvane::Sandbox {
namespace {

constexpr std::uint64_t none = 0;
constexpr std::uint64_t R = readAccess;
constexpr std::uint64_t Rf = readAccess & Landlock::onFiles;
constexpr std::uint64_t W = writeAccess;
constexpr std::uint64_t Wf = writeAccess & Landlock::onFiles;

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

struct Expect {
    std::string path;  // relative to the tree unless absolute
    std::uint64_t access;
};

struct Row {
    const char* name;
    std::vector<std::string> reads, writes, files, granted;
    std::string devices;
    std::vector<Expect> expected;
};

TEST_F(SandboxPlanTest, CarvesDeniedPlacesOutOfGrantedOnes) {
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
        for (std::size_t at; (at = places.devices.find("{root}")) != std::string::npos;) {
            places.devices.replace(at, 6, tree->root());
        }
        const auto profile = Profile::read(testing::profileText(places));
        ASSERT_TRUE(profile) << row.name;
        const auto plan = compile(*profile, system, getpid());
        ASSERT_TRUE(plan) << row.name;
        for (const auto& expect : row.expected) {
            const PathRule* rule = plan->rule(absolute(expect.path));
            EXPECT_EQ(rule != nullptr ? rule->access : none, expect.access)
                << row.name << ": " << expect.path;
        }
        for (const auto& rule : plan->paths) {
            EXPECT_EQ(rule.access & (Landlock::execute | Landlock::makeChar | Landlock::makeBlock), 0u)
                << row.name << ": " << rule.path;
        }
    }
}

TEST_F(SandboxPlanTest, RefusesAClosedPlaceReachedThroughALink) {
    for (const char* closed : {"link/secret.txt", "link", "link/not-yet"}) {
        testing::Places places;
        places.home = tree->path("home");
        places.reads = {tree->path(closed)};
        const auto profile = Profile::read(testing::profileText(places));
        ASSERT_TRUE(profile);
        EXPECT_FALSE(compile(*profile, SystemTree(), getpid())) << closed;
    }
}

}  // namespace
}  // namespace corvane::Sandbox
