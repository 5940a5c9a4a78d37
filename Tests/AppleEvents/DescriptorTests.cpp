/*
 * Checks how descriptors store values and convert between types, from four-character codes through
 * events and lists to text, numbers, file references and process addresses. Calls that can fail
 * return either a value or an error, and the tests compare the exact error where callers could
 * tell cases apart. File and process conversions also depend on resolvers set through
 * Coercion::install. Those are shared by the whole program, so a test that sets them clears them
 * again before it ends.
 */
#include <gtest/gtest.h>

#include "AppleEvents/Coercion.h"
#include "AppleEvents/Descriptor.h"
#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"

namespace corvane {
namespace {

TEST(FourCC, TextAndCodeRoundTrip) {
    // The first character lands in the highest byte: a, e, v, t are 61, 65, 76, 74.
    EXPECT_EQ(fourCC("aevt"), 0x61657674u);
    EXPECT_EQ(text(fourCC("aevt")), "aevt");
    EXPECT_EQ(fourCC(""), 0u);
    EXPECT_EQ(text(0), std::string(4, '\0'));
    // Short text fills the low bytes and leaves zeros above, so it differs from the same text
    // padded with spaces.
    EXPECT_EQ(fourCC("ab"), 0x00006162u);
    EXPECT_EQ(fourCC("xaevt"), fourCC("aevt"));  // a longer text keeps its last four bytes
    // The trailing space counts: "GMT " is 0x474D5420, "GMT" is 0x00474D54.
    EXPECT_NE(fourCC("GMT "), fourCC("GMT"));
    // The byte FF cannot occur in UTF-8, so it becomes the three bytes of U+FFFD while the other
    // three characters stay.
    EXPECT_EQ(text(0xFF616263u),
              "\xEF\xBF\xBD"
              "abc");  // invalid UTF-8 replaced
}

TEST(Descriptor, EventAttributesAndParameters) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    auto cls = event.attribute(Keyword::eventClass, DescType::type);
    ASSERT_TRUE(cls);
    EXPECT_EQ(*dataAs<OSType>(*cls), fourCC("core"));
    // The two ids differ in width, 16 bits here and 32 for the transaction id, so each must be
    // read with its own type.
    EXPECT_EQ(*dataAs<int16_t>(*event.attribute(Keyword::returnId)), -1);
    EXPECT_EQ(*dataAs<int32_t>(*event.attribute(Keyword::transactionId)), 0);
    // An attribute that was not set is reported as not found, not returned as a null descriptor.
    EXPECT_EQ(event.attribute(Keyword::subject).error(), AEError::descNotFound);

    // The count covers parameters only; the attributes read above do not appear in it.
    EXPECT_EQ(*event.count(), 0);
    EXPECT_EQ(event.get(Keyword::directObject).error(), AEError::descNotFound);
    event.put(Keyword::directObject, Descriptor::integer(7));
    event.put(fourCC("kfil"), Descriptor::text("x"));
    EXPECT_EQ(*event.count(), 2);
    // The parameter exists but an integer cannot become a file URL, so the error differs from that
    // of an absent key.
    EXPECT_EQ(event.get(Keyword::directObject, DescType::fileURL).error(), AEError::coercionFail);
    // Positions start at 1 and follow the order of insertion, which puts 'kfil' second.
    auto second = event.nth(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, fourCC("kfil"));
    EXPECT_EQ(event.nth(3).error(), AEError::illegalIndex);
    EXPECT_EQ(event.remove(Keyword::directObject), AEError::noErr);
    EXPECT_EQ(event.remove(Keyword::directObject), AEError::descNotFound);
    EXPECT_EQ(*event.count(), 1);

    // An event takes keyed parameters as a record does, yet does not count as one; in turn a
    // record has no attributes.
    EXPECT_FALSE(event.isRecord());
    EXPECT_TRUE(Descriptor::record().isRecord());
    EXPECT_EQ(Descriptor::integer(1).count().error(), AEError::wrongDataType);
    EXPECT_EQ(Descriptor::record().attribute(Keyword::eventClass).error(), AEError::notAppleEvent);
}

TEST(Descriptor, ListItems) {
    Descriptor list = Descriptor::list();
    list.append(Descriptor::integer(1));
    list.append(Descriptor::text("two"));
    EXPECT_EQ(*list.count(), 2);
    auto item = list.nth(2, DescType::utf8Text);
    ASSERT_TRUE(item);
    // List items have no keyword, so nth reports key 0 for them.
    EXPECT_EQ(item->key, 0u);
    EXPECT_EQ(*textOf(item->value), "two");
    EXPECT_EQ(list.nth(0).error(), AEError::illegalIndex);
    // Writing at one past the end appends. With three items then present, position 5 would leave a
    // gap at 4 and is refused.
    EXPECT_EQ(list.putNth(3, Descriptor::integer(3)), AEError::noErr);
    EXPECT_EQ(list.putNth(5, Descriptor::integer(5)), AEError::illegalIndex);
    EXPECT_EQ(list.get(fourCC("abcd")).error(), AEError::wrongDataType);
}

// Puts a failure into the compared text, as in "<-1700>", so a mismatch prints the error code. The
// data is decoded as it stands, so this suits only results whose bytes are UTF-8, such as utf8Text
// and file URLs.
std::string utf8Of(const Expected<Descriptor>& d) {
    return d ? decodeUTF8(d->data()) : "<" + std::to_string(d.error()) + ">";
}

TEST(Coercion, TextTypesRoundTrip) {
    // The accented letter is one UTF-16 unit but two UTF-8 bytes, and the astral character needs a
    // surrogate pair, so a conversion that counts units as characters would show.
    const std::string sample = "Caf\xC3\xA9 \xF0\x9F\x98\x80 /a";  // an accent and an astral character
    const OSType types[] = {DescType::unicodeText, DescType::utf8Text,   DescType::charText,
                            DescType::intlText,    DescType::styledText, DescType::utf16External};
    for (OSType from : types) {
        auto source = Descriptor::utf8(sample).coerced(from);
        ASSERT_TRUE(source) << text(from);
        EXPECT_EQ(source->type(), from);
        // Going through all 36 pairs, including a type to itself, also tests conversions that do
        // not start from UTF-8.
        for (OSType to : types) {
            auto there = source->coerced(to);
            ASSERT_TRUE(there) << text(from) << " -> " << text(to);
            EXPECT_EQ(*textOf(*there), sample) << text(from) << " -> " << text(to);
        }
    }
}

TEST(Coercion, UTF16Forms) {
    // 'ut16' without a byte-order mark is big-endian; with one, the mark decides.
    const uint8_t bigEndian[] = {0x00, 'h', 0x00, 'i'};
    // The mark FF FE selects little-endian and is not part of the text: the result is "hi" with
    // nothing before it.
    const uint8_t littleMarked[] = {0xFF, 0xFE, 'h', 0x00, 'i', 0x00};
    EXPECT_EQ(*textOf(Descriptor(DescType::utf16External, bigEndian)), "hi");
    EXPECT_EQ(*textOf(Descriptor(DescType::utf16External, littleMarked)), "hi");
    // An odd byte count is not UTF-16.
    const uint8_t odd[] = {'h', 0, 'i'};
    // Three bytes cannot be divided into two-byte units, so the data is reported as corrupt
    // instead of losing its last byte.
    EXPECT_EQ(Descriptor(DescType::unicodeText, odd).coerced(DescType::utf8Text).error(),
              AEError::corruptData);
    // A lone surrogate decodes to the replacement character.
    const char16_t lone[] = {u'a', 0xD800};
    // The length 4 is in bytes, for two units. They are taken from memory as they are, so 'utxt'
    // data is in the machine's own byte order.
    EXPECT_EQ(
        *textOf(Descriptor(DescType::unicodeText, std::span(reinterpret_cast<const uint8_t*>(lone), 4))),
        "a\xEF\xBF\xBD");
}

TEST(Coercion, NumbersBooleansAndCodes) {
    struct Row {
        Descriptor from;
        OSType to;
        std::string expectedText;  // of the result coerced to text, or "<error>"
    };
    // Numbers must fit the target: 70000 is above 32767, the largest 16-bit value. Halves round
    // away from zero, 2.5 to 3 and -2.5 to -3. Only 0 and 1 could stand for a boolean, so 2 fails.
    // The type of a trueValue carries its meaning, so it converts with no data. A code needs four
    // bytes; "abc" has three and counts as corrupt, not as inconvertible.
    const Row rows[] = {
        {Descriptor::integer(42), DescType::sInt16, "42"},
        {Descriptor::integer(70000), DescType::sInt16, "<-1700>"},
        {Descriptor::real(2.5), DescType::sInt32, "3"},
        {Descriptor::real(-2.5), DescType::sInt32, "-3"},
        {Descriptor::real(1.25), DescType::utf8Text, "1.25"},
        {Descriptor::utf8("12"), DescType::sInt32, "12"},
        {Descriptor::utf8("1.5"), DescType::float64, "1.5"},
        {Descriptor::utf8("twelve"), DescType::sInt32, "<-1700>"},
        {Descriptor::integer(1), DescType::boolean, "true"},
        {Descriptor::integer(2), DescType::boolean, "<-1700>"},
        {Descriptor(DescType::trueValue, std::string_view{}), DescType::boolean, "true"},
        {Descriptor::utf8("false"), DescType::boolean, "false"},
        {Descriptor::code(DescType::enumerated, fourCC("yes ")), DescType::type, "yes "},
        {Descriptor::code(DescType::type, fourCC("docu")), DescType::enumerated, "docu"},
        {Descriptor::utf8("docu"), DescType::type, "docu"},
        {Descriptor(DescType::type, std::string_view("abc")), DescType::enumerated, "<-1702>"},
    };
    for (const Row& row : rows) {
        auto result = row.from.coerced(row.to);
        std::string got = result ? *textOf(*result) : "<" + std::to_string(result.error()) + ">";
        // The text alone would not reveal a result of another type, since 12 reads the same as an
        // integer and as text.
        if (result) {
            EXPECT_EQ(result->type(), row.to);
        }
        EXPECT_EQ(got, row.expectedText) << text(row.from.type()) << " -> " << text(row.to);
    }
}

TEST(Coercion, RecordsListsAndWildcard) {
    Descriptor specifier =
        makeObjectSpecifier(fourCC("cfil"), Descriptor(), KeyForm::name, Descriptor::text("a"));
    // A specifier opens into its class, container, key form and key data. The container is null
    // here but still counts as a field.
    auto record = specifier.coerced(DescType::record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type(), DescType::record);
    EXPECT_EQ(*record->count(), 4);
    EXPECT_EQ(specifier.coerced(DescType::utf8Text).error(), AEError::coercionFail);

    auto wrapped = Descriptor::integer(5).coerced(DescType::list);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped->count(), 1);
    EXPECT_EQ(utf8Of(wrapped->coerced(DescType::utf8Text)), "5");  // one item stands for itself
    // The wildcard asks for no conversion, so type and data both stay.
    EXPECT_EQ(*Descriptor::integer(5).coerced(DescType::wildCard), Descriptor::integer(5));
}

TEST(Coercion, FileReferencesToFileURL) {
    Descriptor alias = makeFileReference(DescType::alias, "/Users/ann/My File#1.txt");
    // Space and # are escaped; a bare # would start a URL fragment and cut the path short.
    EXPECT_EQ(utf8Of(alias.coerced(DescType::fileURL)), "file:///Users/ann/My%20File%231.txt");
    for (OSType type : {DescType::bookmark, DescType::fsRef, DescType::fss})
        EXPECT_EQ(utf8Of(makeFileReference(type, "/tmp/x").coerced(DescType::fileURL)), "file:///tmp/x");

    // A URL turns back into any file reference, with the path decoded.
    auto back = Descriptor::fileURL("file://localhost/a%20b/c").coerced(DescType::alias);
    ASSERT_TRUE(back);
    EXPECT_EQ(*recordedPath(*back), "/a b/c");
    // Only the file scheme with no host or with localhost names a local path.
    EXPECT_FALSE(Descriptor::fileURL("http://host/x").coerced(DescType::alias));
    EXPECT_FALSE(Descriptor::fileURL("file://other/x").coerced(DescType::alias));
    // An escape needs two hex digits, and this one ends after the first.
    EXPECT_FALSE(Descriptor::fileURL("file:///a%2").coerced(DescType::alias));

    // Broken records do not coerce.
    EXPECT_FALSE(Descriptor(DescType::alias, std::string_view("CVFR\x01\x00\x00\x00\x09/x"))
                     .coerced(DescType::fileURL));
    EXPECT_FALSE(Descriptor(DescType::alias, std::string_view("junk")).coerced(DescType::fileURL));

    // The installed resolver decides where an alias leads, or that it leads nowhere.
    Coercion::install(
        {.resolveFileReference = [](OSType, std::string_view path) -> std::optional<std::string> {
             // Returning nothing means the file cannot be found, which the coercion reports as
             // fileNotFound instead of falling back to the recorded path.
             if (path == "/gone") return std::nullopt;
             return "/resolved" + std::string(path);
         },
         .processOfSerial = {},
         .processOfBundle = {}});
    EXPECT_EQ(utf8Of(makeFileReference(DescType::alias, "/x").coerced(DescType::fileURL)),
              "file:///resolved/x");
    EXPECT_EQ(makeFileReference(DescType::alias, "/gone").coerced(DescType::fileURL).error(),
              AEError::fileNotFound);
    // Without this, later tests would still get paths with "/resolved" in front.
    Coercion::install({});
}

TEST(Coercion, AddressesToProcessId) {
    Coercion::install({.resolveFileReference = {},
                       .processOfSerial = [](uint32_t high, uint32_t low) -> std::optional<int32_t> {
                           // Both halves of the serial number must match, so 77 resolves and 78
                           // does not.
                           if (high == 0 && low == 77) return 4242;
                           return std::nullopt;
                       },
                       .processOfBundle = [](std::string_view id) -> std::optional<int32_t> {
                           if (id == "com.apple.finder") return 99;
                           return std::nullopt;
                       }});
    // Any failure becomes -1, so these checks tell that no process was found but not why.
    auto pidOf = [](const Descriptor& d) -> int32_t {
        auto kpid = d.coerced(DescType::kernelProcessId);
        return kpid ? *dataAs<int32_t>(*kpid) : -1;
    };
    // A process id already holds the answer and needs no resolver.
    EXPECT_EQ(pidOf(Descriptor::processId(12)), 12);
    EXPECT_EQ(pidOf(Descriptor::serialNumber(0, 77)), 4242);
    EXPECT_EQ(pidOf(Descriptor::serialNumber(0, 78)), -1);
    EXPECT_EQ(pidOf(Descriptor::bundleId("com.apple.finder")), 99);
    EXPECT_EQ(pidOf(Descriptor::bundleId("com.apple.mail")), -1);
    EXPECT_EQ(pidOf(Descriptor::text("x")), -1);
    Coercion::install({});
}

}  // namespace
}  // namespace corvane
