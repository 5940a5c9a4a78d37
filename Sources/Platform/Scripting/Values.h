#pragma once
// Script values are descriptors. This file holds what the language does with
// them that needs no application: making values, the text and display forms,
// coercion with `as`, comparison, arithmetic, concatenation and the elements
// of texts (characters, words, paragraphs, text items).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane::Scripting {

namespace ValueType {
inline constexpr OSType application = fourCC("capp");  // record: 'addr' the address, 'pnam' the name
inline constexpr OSType missingValue = fourCC("msng");
inline constexpr OSType userFields = fourCC("usrf");  // record key: user labels and values, alternating
inline constexpr OSType text = fourCC("ctxt");
inline constexpr OSType string = fourCC("TEXT");
inline constexpr OSType number = fourCC("nmbr");
inline constexpr OSType classType = fourCC("pcls");
inline constexpr OSType textItemDelimiters = fourCC("txdl");
}  // namespace ValueType

// What the display form needs from outside: names for codes and the name
// of the startup volume for colon paths.
struct DisplayContext {
    std::string startupVolume = "Macintosh HD";
    // The terminology name of a code in the dictionary of the application with
    // this bundle id ("" for the script's own terms); nothing when unknown.
    enum class CodeKind { className, pluralClassName, property, constant };
    std::optional<std::string> (*nameOf)(std::string_view bundleId, CodeKind kind, OSType code) = nullptr;
};

namespace Values {

Descriptor missingValue();
Descriptor classValue(OSType code);
Descriptor constant(OSType code);
Descriptor application(Descriptor address, std::string name);
Descriptor date(int64_t secondsSince1904);

bool isText(const Descriptor& d);
bool isInteger(const Descriptor& d);
bool isReal(const Descriptor& d);
bool isNumber(const Descriptor& d);
bool isBoolean(const Descriptor& d);
bool isReference(const Descriptor& d);
bool isApplication(const Descriptor& d);
bool isMissingValue(const Descriptor& d);
// Whether two labels of the script's own name the same field: identifiers
// ignore case.
bool sameLabel(std::string_view a, std::string_view b);
bool isFile(const Descriptor& d);  // 'furl' or 'alis'
bool isDate(const Descriptor& d);

std::optional<std::string> textValue(const Descriptor& d);  // text types only
std::optional<double> numberValue(const Descriptor& d);     // numbers only
std::optional<int64_t> dateValue(const Descriptor& d);
// The bundle id of an application value; "" for the script's own process.
std::optional<std::string> applicationId(const Descriptor& d);

// The number's text as the language writes it: 3, 2.5, 1.0E+20.
std::string numberText(double value);
std::string dateText(int64_t secondsSince1904);
// A date as people write it, read the way an en_US Mac reads it (the locale
// these scripts assume): "Monday, 1 January 2024 at 10:00:00",
// "January 2, 2024 3:05 PM", "1/2/2024" (month first), "10:30". A missing year
// is `year`, a missing date the day of `today`; a missing time is midnight.
std::optional<int64_t> parseDate(std::string_view text, int64_t todaySince1904);

// The plain text of a result: text as it is, numbers and booleans written
// out; nothing for anything else (lists, records, references, ...).
std::optional<std::string> stringValue(const Descriptor& d);

// How the language shows a value: {a:1, b:"x"}, {1, 2, "x"}, references as
// `name of file "x" of application "Finder"`. Nothing for the null descriptor.
std::optional<std::string> display(const Descriptor& d, const DisplayContext& context);

// Paths between POSIX and colon (HFS) form.
std::string colonPath(std::string_view posixPath, std::string_view startupVolume);
std::optional<std::string> posixPathOfColonPath(std::string_view colonPath, std::string_view startupVolume);
// The POSIX path of a file value, or of text holding a POSIX or colon path.
std::optional<std::string> posixPathOf(const Descriptor& d, std::string_view startupVolume);

// `value as class`; AppleScript's −1700 when it does not convert. Lists are
// joined with `delimiters` when made into text.
Expected<Descriptor> coerce(const Descriptor& value, OSType cls, const std::vector<std::string>& delimiters,
                            std::string_view startupVolume);

// Unit values (`2.2 as pounds`): the amount of one, nothing for other values.
std::optional<double> unitAmount(const Descriptor& d);
// `value as cls` when either is a unit; nothing when neither is.
std::optional<Expected<Descriptor>> coerceUnit(const Descriptor& value, OSType cls,
                                               const std::vector<std::string>& delimiters,
                                               std::string_view startupVolume);

// = (considering case when asked), and the orderings < > <= >=; orderings of
// values that do not compare give −1700.
// How texts compare inside `considering` and `ignoring` blocks; the defaults
// are the language's: case ignored, everything else considered.
struct TextRules {
    bool considerCase = false;
    bool ignoreWhiteSpace = false;
    bool ignorePunctuation = false;
    bool ignoreHyphens = false;
    bool ignoreDiacriticals = false;
    bool numericStrings = false;  // "1.10" after "1.9": runs of digits compare as numbers
};
// A text reduced to what the rules consider, so that plain comparison of the
// results follows them (numeric strings aside).
std::string comparableText(std::string_view text, const TextRules& rules);
bool equal(const Descriptor& a, const Descriptor& b, bool considerCase = false);
bool equal(const Descriptor& a, const Descriptor& b, const TextRules& rules);
Expected<bool> compare(OSType op, const Descriptor& a, const Descriptor& b, const TextRules& rules = {});
// contains, starts with, ends with
Expected<bool> contains(OSType op, const Descriptor& container, const Descriptor& part,
                        const TextRules& rules = {});

// + - * / div mod ^; −2701 for a division by zero, −1700 for non-numbers.
Expected<Descriptor> arithmetic(OSType op, const Descriptor& a, const Descriptor& b);
Expected<Descriptor> negate(const Descriptor& a);
// &; −108 when the result would pass the size limits.
Expected<Descriptor> concatenate(const Descriptor& a, const Descriptor& b,
                                 const std::vector<std::string>& delimiters);

// Elements of a text: 'cha ' characters (user-perceived), 'cwor' words,
// 'cpar' paragraphs, 'citm' text items split at the delimiters.
std::vector<std::string> textElements(std::string_view text, OSType cls,
                                      const std::vector<std::string>& delimiters);

}  // namespace Values

}  // namespace corvane::Scripting
