/*
 * Checks how sandbox profile text is read, going through Profile::read in every test. One test
 * builds a full profile with the fixture's profileText and checks that each form comes back in the
 * order it was written. Another feeds in texts that each break one rule and expects the whole
 * profile to be refused, not partly read. The last puts regexes into a write rule and tries the
 * resulting name matcher against single names. The shared header and write rule below supply the
 * valid parts, so that a row differs from acceptable text in one respect.
 */
#include "Platform/Sandbox/Profile.h"

#include <gtest/gtest.h>

#include "Platform/Sandbox/SandboxFixture.h"

namespace corvane::Sandbox {
namespace {

const std::string header = "(version 1)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)";
// A profile needs exactly one rule of this shape: the refusal table expects failure both without
// it and with two of them. Rows that test the write rule itself leave this one out and bring their
// own.
const std::string writeRule =
    "(deny file-write* (require-not (require-any (subpath \"/tmp\") (literal \"/dev/null\"))))";

// The indexes below follow the order in which profileText writes. Writable places are the granted
// folder, the temporary folder, then the three device filters, which makes 5. Denials are three
// library folders, then the closed read, the closed file and the closed write, which makes 6.
// Reordering profileText breaks these indexes.
TEST(ProfileRead, ReadsEveryFormTheBoxWrites) {
    testing::Places places;
    places.home = "/home/ann";
    // The quote here and the backslash below have to be escaped in the text, and the expectations
    // want the plain path back, so both halves of the escaping are covered.
    places.reads = {"/home/ann/Pri\"vate"};
    places.writes = {"/home/ann/back\\slash"};
    places.files = {"/home/ann/plan.txt"};
    places.granted = {"/home/ann/Work"};
    places.temporary = {"/tmp"};
    places.devices = "(literal \"/dev/null\") (regex #\"^/dev/ttys[0-9]+$\") (subpath \"/dev/fd\")";
    const auto profile = Profile::read(testing::profileText(places));
    // This has to be an ASSERT, because the lines after it dereference the result.
    ASSERT_TRUE(profile);

    ASSERT_EQ(profile->writable.size(), 5u);
    EXPECT_EQ(profile->writable[0].path, "/home/ann/Work");
    EXPECT_EQ(profile->writable[2].kind, FilterKind::literal);
    EXPECT_EQ(profile->writable[3].kind, FilterKind::pattern);
    // A pattern is split at its last slash: the path keeps the folder /dev, and the rest,
    // ttys[0-9]+, is matched against names inside it.
    EXPECT_EQ(profile->writable[3].path, "/dev");
    EXPECT_EQ(profile->writable[4].path, "/dev/fd");

    ASSERT_EQ(profile->denials.size(), 6u);
    const auto& library = profile->denials[0];
    EXPECT_TRUE(library.reads);
    EXPECT_FALSE(library.writes);
    EXPECT_EQ(library.filter.path, "/home/ann/Library/Script Libraries");
    const auto& closedRead = profile->denials[3];
    EXPECT_TRUE(closedRead.reads && closedRead.writes);
    EXPECT_EQ(closedRead.filter.path, "/home/ann/Pri\"vate");
    const auto& closedFile = profile->denials[4];
    // The regex form for a closed file is not kept as a pattern. It becomes a folder plus a name
    // prefix, so /home/ann/plan.txt yields /home/ann and plan.txt, which also covers names such as
    // plan.txt.bak.
    EXPECT_EQ(closedFile.filter.kind, FilterKind::beside);
    EXPECT_EQ(closedFile.filter.path, "/home/ann");
    EXPECT_EQ(closedFile.filter.prefix, "plan.txt");
    const auto& closedWrite = profile->denials[5];
    EXPECT_FALSE(closedWrite.reads);
    EXPECT_EQ(closedWrite.filter.path, "/home/ann/back\\slash");
    EXPECT_TRUE(profile->othersHidden);
    // The form about other processes is optional: without it the profile is still read, and only
    // this flag changes.
    places.othersHidden = false;
    EXPECT_FALSE(Profile::read(testing::profileText(places))->othersHidden);
}

TEST(ProfileRead, RefusesTextItCannotEnforce) {
    struct Row {
        const char* why;
        std::string text;
    };
    // The brackets balance, so this text cannot be refused merely for a missing or stray one.
    const std::string deep = std::string(40, '(') + std::string(40, ')');
    // An array is used because the text holds a NUL. Building the string from a plain pointer
    // would stop after /a, and the row would then test an unterminated string instead.
    static const char nul[] = "(deny file-read* (subpath \"/a\0b\"))";
    // When adding a row, keep everything else in it valid; otherwise it may be refused for another
    // reason and prove nothing about the rule it names.
    const Row rows[] = {
        {"empty", ""},
        {"no write rule", header},
        {"header out of order",
         "(version 1)(deny process-exec*)(allow default)(deny process-fork)(deny lsopen)" + writeRule},
        {"header missing a form", "(version 1)(allow default)(deny process-exec*)(deny lsopen)" + writeRule},
        {"other version",
         "(version 2)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)" + writeRule},
        {"two write rules", header + writeRule + writeRule},
        {"an allow after the header", header + writeRule + "(allow file-read* (subpath \"/x\"))"},
        {"unknown operation", header + writeRule + "(deny network* (subpath \"/x\"))"},
        {"repeated operation", header + writeRule + "(deny file-read* file-read* (subpath \"/x\"))"},
        {"no operation", header + writeRule + "(deny (subpath \"/x\"))"},
        {"write rule that also denies reads",
         header + "(deny file-read* file-write* (require-not (require-any (subpath \"/tmp\"))))"},
        {"relative path", header + writeRule + "(deny file-read* (subpath \"x/y\"))"},
        {"dot-dot component", header + writeRule + "(deny file-read* (subpath \"/a/../b\"))"},
        {"double slash", header + writeRule + "(deny file-read* (subpath \"/a//b\"))"},
        {"trailing slash", header + writeRule + "(deny file-read* (subpath \"/a/\"))"},
        {"a literal denial", header + writeRule + "(deny file-read* (literal \"/a\"))"},
        {"a plain regex denial", header + writeRule + "(deny file-read* (regex #\"^/a$\"))"},
        {"beside form with another tail",
         header + writeRule + "(deny file-read* (regex (string-append \"^\" (regex-quote \"/a\") \".*$\")))"},
        {"unknown escape", header + writeRule + "(deny file-read* (subpath \"/a\\n\"))"},
        {"unterminated string", header + writeRule + "(deny file-read* (subpath \"/a))"},
        {"unbalanced", header + writeRule + "(deny file-read* (subpath \"/a\")"},
        {"stray closing", header + writeRule + ")"},
        {"trailing word", header + writeRule + " deny"},
        {"comment", header + writeRule + ";(deny file-read* (subpath \"/a\"))"},
        {"nested too deep", header + writeRule + deep},
        {"regex without anchors",
         header + "(deny file-write* (require-not (require-any (regex #\"/dev/tty.*\"))))"},
        {"regex with alternatives",
         header + "(deny file-write* (require-not (require-any (regex #\"^/dev/(a|b)$\"))))"},
        {"regex below its folder",
         header + "(deny file-write* (require-not (require-any (regex #\"^/dev/a[0-9]/b$\"))))"},
        {"regex as a plain string",
         header + "(deny file-write* (require-not (require-any (regex \"^/dev/a$\"))))"},
        {"processes other than others", header + writeRule + "(deny process-info* (target self))"},
        {"processes denied twice",
         header + writeRule + "(deny process-info* (target others))(deny process-info* (target others))"},
        {"NUL in a path", header + writeRule + std::string(nul, sizeof nul - 1)},
    };
    for (const auto& row : rows) {
        // EXPECT lets the remaining rows run after a failure, and the printed reason tells which
        // one it was.
        EXPECT_FALSE(Profile::read(row.text)) << row.why;
    }
}

// The matcher sees only the last path component and must cover it from end to end: ttys1a fails on
// its final letter and xttys1 on its first.
TEST(NamePattern, MatchesWholeNames) {
    struct Row {
        const char* regex;
        std::string name;
        bool matches;
    };
    // A star accepts zero repeats, so [^x]* matches the empty name. In the last row eight starred
    // letters compete for 200 equal ones with no b to finish on; a matcher that tried every way of
    // sharing them out would practically never return, so this row also guards the running time.
    const Row rows[] = {
        {"^/dev/ttys[0-9]+$", "ttys0", true},
        {"^/dev/ttys[0-9]+$", "ttys042", true},
        {"^/dev/ttys[0-9]+$", "ttys", false},
        {"^/dev/ttys[0-9]+$", "ttys1a", false},
        {"^/dev/ttys[0-9]+$", "xttys1", false},
        {"^/d/a.c$", "abc", true},
        {"^/d/a.c$", "ac", false},
        {"^/d/ab?c$", "ac", true},
        {"^/d/ab*c$", "abbbc", true},
        {"^/d/[^x]*$", "", true},
        {"^/d/[^x]*$", "abx", false},
        {"^/d/a\\.b$", "a.b", true},
        {"^/d/a\\.b$", "axb", false},
        {"^/d/a*a*a*a*a*a*a*a*b$", std::string(200, 'a'), false},
    };
    for (const auto& row : rows) {
        // The regex goes in unescaped because the #"..." form leaves backslashes to the regex
        // itself: a\.b reaches the matcher with its backslash and matches only a real dot.
        const std::string text =
            header + "(deny file-write* (require-not (require-any (regex #\"" + row.regex + "\"))))";
        const auto profile = Profile::read(text);
        ASSERT_TRUE(profile) << row.regex;
        // The regex is the sole filter in the write rule, hence index 0.
        EXPECT_EQ(profile->writable.at(0).name.matches(row.name), row.matches)
            << row.regex << " " << row.name;
    }
}

}  // namespace
}  // namespace corvane::Sandbox
