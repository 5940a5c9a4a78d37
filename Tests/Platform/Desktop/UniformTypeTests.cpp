/*
 * Pins down the table of uniform types: which identifiers exist, which extension leads to which
 * type, and which types conform to which. Lookups by identifier or extension may find nothing, and
 * the tests expect that for unknown names as much as they expect the right type for known ones.
 * Conformance ties the parts together, since an extension is looked up together with a type that
 * the result must conform to. The tests share no state, and most of them are rows of a table run
 * through one loop.
 */
#include <gtest/gtest.h>

#include "Platform/Desktop/UniformType.h"

namespace corvane {
namespace {

// Looks up a type that a test takes for granted. An unknown identifier is recorded as a failure
// and replaced by the general item type, so the remaining rows still run; a fatal assertion is not
// possible in a function that returns a value.
UniformType type(std::string_view identifier) {
    auto found = UniformType::withIdentifier(identifier);
    EXPECT_TRUE(found) << identifier;
    return found.value_or(UniformType::item());
}

TEST(UniformType, IdentifiersIgnoreLetterCase) {
    EXPECT_EQ(UniformType::withIdentifier("COM.ADOBE.PDF"), UniformType::pdf());
    EXPECT_EQ(UniformType::withIdentifier("Com.Apple.Application-Bundle"), UniformType::applicationBundle());
    // The type reports its identifier in lower case, however it was asked for.
    EXPECT_EQ(UniformType::pdf().identifier(), "com.adobe.pdf");
    // A plausible name that is not declared gives nothing; no type is made up for it.
    EXPECT_FALSE(UniformType::withIdentifier("public.pdf"));
    EXPECT_FALSE(UniformType::withIdentifier(""));
    EXPECT_FALSE(UniformType::withIdentifier("public.ıtem"));  // dotless i: not ASCII, no type
}

TEST(UniformType, ExtensionsMapToDeclaredTypes) {
    struct Row {
        const char* extension;
        const char* identifier;  // nullptr: no type conforming to public.data
    };
    // The extension is matched without regard to letter case but otherwise as it stands: "PDF" is
    // found, while "pdf " with its trailing space is not. A nullptr row can mean an unknown
    // extension or, as for "app", a known type that is no data.
    const Row rows[] = {
        {"pdf", "com.adobe.pdf"},
        {"PDF", "com.adobe.pdf"},
        {"txt", "public.plain-text"},
        {"md", "net.daringfireball.markdown"},
        {"csv", "public.comma-separated-values-text"},
        {"tsv", "public.tab-separated-values-text"},
        {"rtf", "public.rtf"},
        {"html", "public.html"},
        {"json", "public.json"},
        {"jpeg", "public.jpeg"},
        {"JPG", "public.jpeg"},
        {"heic", "public.heic"},
        {"mov", "com.apple.quicktime-movie"},
        {"mp3", "public.mp3"},
        {"m4a", "public.mpeg-4-audio"},
        {"docx", "org.openxmlformats.wordprocessingml.document"},
        {"docm", "org.openxmlformats.wordprocessingml.document.macroenabled"},
        {"xlsm", "org.openxmlformats.spreadsheetml.sheet.macroenabled"},
        {"pptm", "org.openxmlformats.presentationml.presentation.macroenabled"},
        {"xls", "com.microsoft.excel.xls"},
        {"pages", "com.apple.iwork.pages.pages"},
        {"zip", "public.zip-archive"},
        {"dmg", "com.apple.disk-image-udif"},
        {"pkg", "com.apple.installer-package-archive"},
        {"scpt", "com.apple.applescript.script"},
        {"applescript", "com.apple.applescript.text"},
        {"sh", "public.shell-script"},
        {"py", "public.python-script"},
        {"pl", "public.perl-script"},
        {"rb", "public.ruby-script"},
        {"js", "com.netscape.javascript-source"},
        {"c", "public.c-source"},
        {"command", "com.apple.terminal.shell-script"},
        // Packages are folders, so they are no data.
        {"app", nullptr},
        {"rtfd", nullptr},
        {"scptd", "com.apple.applescript.script-bundle"},  // data through public.script
        {"", nullptr},
        {"nosuchextension", nullptr},
        {"pdf ", nullptr},
    };
    for (const Row& row : rows) {
        const auto found = UniformType::forExtension(row.extension, UniformType::data());
        if (row.identifier == nullptr) {
            // The message is built only when the expectation fails, which is when found holds a
            // value, so reading it there is valid.
            EXPECT_FALSE(found) << row.extension << " gave " << found->identifier();
        } else {
            // Fatal, because the next line reads the value; a missing type ends the test at this
            // row.
            ASSERT_TRUE(found) << row.extension;
            EXPECT_EQ(found->identifier(), row.identifier) << row.extension;
        }
    }
    // The same extensions that gave nothing as data are found once the required type fits: the
    // answer depends on both arguments.
    EXPECT_EQ(UniformType::forExtension("app", UniformType::item()), UniformType::applicationBundle());
    EXPECT_EQ(UniformType::forExtension("rtfd", UniformType::compositeContent()), UniformType::rtfd());
}

TEST(UniformType, ConformanceFollowsParents) {
    struct Row {
        const char* type;
        const char* to;
        bool conforms;
    };
    // A type conforms to itself and to ancestors at a distance, as com.adobe.pdf does to
    // public.item, but not the other way round: public.data does not conform to com.adobe.pdf. The
    // application bundle is executable without being data, so neither property may be derived from
    // the other.
    const Row rows[] = {
        {"com.adobe.pdf", "com.adobe.pdf", true},
        {"com.adobe.pdf", "public.composite-content", true},
        {"com.adobe.pdf", "public.content", true},
        {"com.adobe.pdf", "public.item", true},
        {"com.adobe.pdf", "public.text", false},
        {"public.shell-script", "public.plain-text", true},
        {"public.python-script", "public.script", true},
        {"com.apple.terminal.shell-script", "public.shell-script", true},
        {"com.netscape.javascript-source", "public.executable", true},
        {"com.apple.application-bundle", "public.executable", true},
        {"com.apple.application-bundle", "public.data", false},
        {"net.daringfireball.markdown", "public.plain-text", true},
        {"public.heic", "public.image", true},
        {"public.mpeg-4-audio", "public.audiovisual-content", true},
        {"org.openxmlformats.spreadsheetml.sheet", "public.spreadsheet", true},
        {"public.presentation", "public.composite-content", true},
        {"com.apple.installer-package-archive", "public.archive", true},
        {"com.apple.disk-image-udif", "public.data", true},
        {"public.data", "com.adobe.pdf", false},
        {"public.html", "public.plain-text", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(type(row.type).conforms(type(row.to)), row.conforms) << row.type << " to " << row.to;
}

TEST(UniformType, PackagesAndParents) {
    EXPECT_TRUE(UniformType::applicationBundle().isPackage());
    EXPECT_TRUE(UniformType::rtfd().isPackage());
    EXPECT_TRUE(type("com.apple.applescript.script-bundle").isPackage());
    EXPECT_FALSE(UniformType::pdf().isPackage());
    // A plain folder is a directory too, but it is not shown as a single document, so being a
    // directory does not make a package.
    EXPECT_FALSE(UniformType::folder().isPackage());
    // Parents are the direct ones, in declared order. PDF also conforms to public.content and
    // public.item, but those are reached through the parents and are not listed here.
    const std::vector<UniformType> pdfParents = {UniformType::data(), UniformType::compositeContent()};
    EXPECT_EQ(UniformType::pdf().parents(), pdfParents);
    // The order matters in this comparison: "jpg" comes first, although both extensions lead to
    // the same type.
    EXPECT_EQ(UniformType::jpeg().extensions(), (std::vector<std::string_view>{"jpg", "jpeg"}));
}

}  // namespace
}  // namespace corvane
