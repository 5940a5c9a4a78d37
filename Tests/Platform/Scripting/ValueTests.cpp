#include <gtest/gtest.h>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Values.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::Harness;

// Runs a script and gives its result's display form, or "error N".
std::string displayed(const std::string& source) {
    Harness h;
    auto r = h.run(source);
    if (!r) return "error " + std::to_string(r.error().number);
    return h.show(r.value());
}

TEST(Values, DisplayForms) {
    struct Case {
        std::string source;
        std::string shown;
    };
    const Case cases[] = {
        {"return {a:1, b:\"x\"}", "{a:1, b:\"x\"}"},
        {"return {1, 2, \"x\"}", "{1, 2, \"x\"}"},
        {"return {name:\"n\", \xC2\xAB"
         "class zzzz\xC2\xBB:true}",
         "{name:\"n\", \xC2\xAB"
         "property zzzz\xC2\xBB:true}"},
        {"return {}", "{}"},
        {"return {{1}, {}, missing value}", "{{1}, {}, missing value}"},
        {"return \"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"return 2.5", "2.5"},
        {"return 4.0", "4.0"},
        {"return 1.0E+20", "1.0E+20"},
        {"return 3000000000", "3.0E+9"},
        {"return -7", "-7"},
        {"return \xC2\xAB"
         "class cfol\xC2\xBB",
         "\xC2\xAB"
         "class cfol\xC2\xBB"},
        {"return 10000.0 & 12.5 & 0.00001", "{1.0E+4, 12.5, 1.0E-5}"},
        {"return integer", "integer"},
        {"return \xC2\xAB"
         "constant ****desk\xC2\xBB",
         "desktop"},
        {"return POSIX file \"/Users/ann/a.txt\"", "file \"Macintosh HD:Users:ann:a.txt\""},
        {"return alias \"Data:Projects:\"", "alias \"Data:Projects:\""},
        {"return application \"Finder\"", "application \"Finder\""},
        {"return current application", "current application"},
        {"return \xC2\xAB"
         "data TEST0A0B\xC2\xBB",
         "\xC2\xAB"
         "data TEST0A0B\xC2\xBB"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayed(c.source), c.shown) << c.source;
}

TEST(Values, ReferencesDisplayAsTheLanguageShowsThem) {
    Harness h;
    const Descriptor finder = Values::application(Descriptor::bundleId("com.apple.finder"), "Finder");
    const Descriptor desktop = makeObjectSpecifier(fourCC("prop"), finder, KeyForm::property,
                                                   Descriptor::code(DescType::type, fourCC("desk")));
    const Descriptor file =
        makeObjectSpecifier(fourCC("file"), desktop, KeyForm::name, Descriptor::text("a.txt"));
    EXPECT_EQ(h.show(file), "file \"a.txt\" of desktop of application \"Finder\"");
    const Descriptor every = makeObjectSpecifier(fourCC("cobj"), desktop, KeyForm::index,
                                                 Descriptor::code(DescType::absoluteOrdinal, Ordinal::all));
    EXPECT_EQ(h.show(every), "every item of desktop of application \"Finder\"");
    const Descriptor name = makeObjectSpecifier(fourCC("prop"), file, KeyForm::property,
                                                Descriptor::code(DescType::type, fourCC("pnam")));
    EXPECT_EQ(h.show(name), "name of file \"a.txt\" of desktop of application \"Finder\"");
    EXPECT_EQ(h.show(makeObjectSpecifier(fourCC("cwin"), finder, KeyForm::index, Descriptor::integer(2))),
              "window 2 of application \"Finder\"");
}

TEST(Values, StringValueIsTextNumbersAndBooleansOnly) {
    struct Case {
        std::string source;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"return \"a/b\"", "a/b"},
        {"return 42", "42"},
        {"return 2.5", "2.5"},
        {"return true", "true"},
        {"return {1, 2}", std::nullopt},
        {"return {a:1}", std::nullopt},
        {"return missing value", std::nullopt},
        {"return POSIX file \"/tmp\"", std::nullopt},
        {"set x to 1", "1"},
    };
    for (const auto& c : cases) {
        Harness h;
        auto r = h.run(c.source);
        ASSERT_TRUE(r) << c.source;
        EXPECT_EQ(stringValue(r.value()), c.text) << c.source;
    }
    Harness h;
    auto nothing = h.run("log \"x\"");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(stringValue(nothing.value()), std::nullopt);
    EXPECT_EQ(h.instance.richTextFromDescriptor(nothing.value()), std::nullopt);
}

TEST(Values, OperatorsAndCoercions) {
    struct Case {
        std::string source;
        std::string shown;
    };
    const Case cases[] = {
        {"return 7 div 2 & 7 mod 2 & 7 / 2 & 2 ^ 3", "{3, 1, 3.5, 8.0}"},
        {"return 2147483647 + 1", "2.147483648E+9"},
        {"return \"3\" + 4", "7"},
        {"return \"abc\" & 1 & true", "\"abc1true\""},
        {"return 1 & 2", "{1, 2}"},
        {"return {1} & {2, 3}", "{1, 2, 3}"},
        {"return {a:1} & {b:2, a:3}", "{a:1, b:2}"},
        {"return \"ABC\" = \"abc\"", "true"},
        {"return {\"b\" < \"a\", 2 > 1.5, \"10\" = 10}", "{false, true, false}"},
        {"return {-3.25 > false, 23 > false, 1 >= true}", "{false, true, true}"},
        {"return {\"hello\" contains \"ELL\", {1, 2, 3} contains {2, 3}, \"x\" is in {\"x\"}}",
         "{true, true, true}"},
        {"return {\"report.pdf\" ends with \".PDF\", \"abc\" starts with \"b\"}", "{true, false}"},
        {"return 2.5 as integer", "2"},
        {"return 3.5 as integer", "4"},
        {"return \"12\" as integer", "12"},
        {"return \"1.5\" as number", "1.5"},
        {"return 5 as text", "\"5\""},
        {"return {1, \"a\"} as text", "\"1a\""},
        {"set text item delimiters to \", \"\nreturn {1, 2} as text", "\"1, 2\""},
        {"return \"x\" as list", "{\"x\"}"},
        {"return {a:1, b:2} as list", "{1, 2}"},
        {"return \"true\" as boolean", "true"},
        {"return \"Macintosh HD:Users:ann:\" as alias", "alias \"Macintosh HD:Users:ann:\""},
        {"return (POSIX file \"/tmp/x\") as text", "\"Macintosh HD:tmp:x\""},
        {"return POSIX path of (alias \"Data:x:\")", "\"/Volumes/Data/x/\""},
        {"return quoted form of \"it's\"", "\"'it'\\\\''s'\""},
        {"return {length of \"h\xC3\xA9llo\", count of {1, 2}, rest of {1, 2, 3}, reverse of {1, 2}}",
         "{5, 2, {2, 3}, {2, 1}}"},
        {"return {words of \"Hi there, you\", paragraphs of \"a\nb\rc\"}",
         "{{\"Hi\", \"there\", \"you\"}, {\"a\", \"b\", \"c\"}}"},
        {"return {item -1 of {1, 2, 3}, items 2 thru 3 of {1, 2, 3}, last item of {4, 5}, text 2 thru 3 of "
         "\"abcd\"}",
         "{3, {2, 3}, 5, \"bc\"}"},
        {"return {class of 1, class of \"a\", class of {}, class of 1.5}", "{integer, text, list, real}"},
        {"return every text of {1, \"a\", \"b\"}", "{\"a\", \"b\"}"},
        {"set r to {name:\"a\"}\nset name of r to \"b\"\nreturn name of r", "\"b\""},
        {"set l to {1, 2}\nset item 1 of l to 9\nset beginning of l to 0\nreturn l", "{0, 9, 2}"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayed(c.source), c.shown) << c.source;
}

TEST(Values, ColonPathsAndPosixPaths) {
    EXPECT_EQ(Values::colonPath("/Users/ann/a.txt", "Macintosh HD"), "Macintosh HD:Users:ann:a.txt");
    EXPECT_EQ(Values::colonPath("/Users/ann/", "Macintosh HD"), "Macintosh HD:Users:ann:");
    EXPECT_EQ(Values::colonPath("/Volumes/Data/x", "Macintosh HD"), "Data:x");
    EXPECT_EQ(Values::colonPath("/", "Macintosh HD"), "Macintosh HD:");
    EXPECT_EQ(Values::colonPath("/a:b", "Macintosh HD"), "Macintosh HD:a/b");
    EXPECT_EQ(Values::posixPathOfColonPath("Macintosh HD:Users:ann:a.txt", "Macintosh HD"),
              "/Users/ann/a.txt");
    EXPECT_EQ(Values::posixPathOfColonPath("Macintosh HD:", "Macintosh HD"), "/");
    EXPECT_EQ(Values::posixPathOfColonPath("Data:x:", "Macintosh HD"), "/Volumes/Data/x/");
    EXPECT_EQ(Values::posixPathOfColonPath(":::", "Macintosh HD"), std::nullopt);
}

}  // namespace
}  // namespace corvane::Scripting
