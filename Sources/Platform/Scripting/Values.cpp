#include "Platform/Scripting/Values.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Syntax.h"

namespace corvane::Scripting::Values {

namespace {

// Seconds from 1904-01-01 to 1970-01-01: dates count from the former.
constexpr int64_t epochOffset1904 = 2082844800;

Expected<Descriptor> cantMake() {
    return Expected<Descriptor>::failure(ErrorNumber::cantMakeInto);
}

std::string lowerCase(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return out;
}

Descriptor numberDescriptor(double v) {
    if (std::isfinite(v) && v == std::floor(v) && v >= INT32_MIN && v <= INT32_MAX)
        return Descriptor::integer(static_cast<int32_t>(v));
    return Descriptor::real(v);
}

std::string escapedText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string rawCodeText(OSType code) {
    return text(code);
}

std::string hex(const Bytes& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

Descriptor missingValue() {
    return Descriptor::code(DescType::type, ValueType::missingValue);
}
Descriptor classValue(OSType code) {
    return Descriptor::code(DescType::type, code);
}
Descriptor constant(OSType code) {
    return Descriptor::code(DescType::enumerated, code);
}
Descriptor application(Descriptor address, std::string name) {
    Descriptor app = Descriptor::record(ValueType::application);
    app.put(Keyword::address, std::move(address));
    if (!name.empty()) app.put(fourCC("pnam"), Descriptor::text(name));
    return app;
}
Descriptor date(int64_t secondsSince1904) {
    return Descriptor(DescType::longDateTime, std::span(reinterpret_cast<const uint8_t*>(&secondsSince1904),
                                                        sizeof secondsSince1904));
}

bool isText(const Descriptor& d) {
    const OSType t = d.type();
    return d.storage() == Descriptor::Storage::bytes &&
           (t == DescType::unicodeText || t == DescType::utf8Text || t == DescType::charText ||
            t == DescType::intlText || t == DescType::utf16External);
}
bool isInteger(const Descriptor& d) {
    return d.storage() == Descriptor::Storage::bytes &&
           (d.type() == DescType::sInt32 || d.type() == DescType::sInt16 || d.type() == DescType::sInt64 ||
            d.type() == DescType::uInt32);
}
bool isReal(const Descriptor& d) {
    return d.storage() == Descriptor::Storage::bytes &&
           (d.type() == DescType::float64 || d.type() == DescType::float32);
}
bool isNumber(const Descriptor& d) {
    return isInteger(d) || isReal(d);
}
bool isBoolean(const Descriptor& d) {
    return d.storage() == Descriptor::Storage::bytes &&
           (d.type() == DescType::boolean || d.type() == DescType::trueValue ||
            d.type() == DescType::falseValue);
}
bool isReference(const Descriptor& d) {
    return d.type() == DescType::objectSpecifier && d.isRecord();
}
bool isApplication(const Descriptor& d) {
    return d.type() == ValueType::application && d.isRecord();
}
bool isMissingValue(const Descriptor& d) {
    return d.type() == DescType::type && dataAs<OSType>(d) == ValueType::missingValue;
}
bool isFile(const Descriptor& d) {
    return d.storage() == Descriptor::Storage::bytes &&
           (d.type() == DescType::fileURL || d.type() == DescType::alias);
}
bool sameLabel(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isDate(const Descriptor& d) {
    return d.type() == DescType::longDateTime && d.dataSize() == 8;
}

std::optional<std::string> textValue(const Descriptor& d) {
    if (!isText(d)) return std::nullopt;
    return textOf(d);
}
std::optional<double> numberValue(const Descriptor& d) {
    if (!isNumber(d)) return std::nullopt;
    auto r = d.coerced(DescType::float64);
    if (!r) return std::nullopt;
    return dataAs<double>(*r);
}
std::optional<int64_t> dateValue(const Descriptor& d) {
    if (!isDate(d)) return std::nullopt;
    return dataAs<int64_t>(d);
}

std::optional<std::string> applicationId(const Descriptor& d) {
    if (!isApplication(d)) return std::nullopt;
    const Descriptor* address = d.find(Keyword::address);
    if (!address) return std::nullopt;
    if (address->type() == DescType::bundleId) return decodeUTF8(address->data());
    return std::string();
}

std::string numberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "1.0E+308" : "-1.0E+308";
    const double a = std::fabs(v);
    char buf[64];
    if (a != 0 && (a >= 1e4 || a < 1e-4)) {
        std::snprintf(buf, sizeof buf, "%.15E", v);
        // Trim the mantissa's trailing zeros but keep one decimal: 1.0E+20.
        std::string s = buf;
        const size_t e = s.find('E');
        std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
        while (mantissa.size() > 1 && mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.')
            mantissa.pop_back();
        const char sign = exponent[0];
        size_t digits = 1;
        while (digits + 1 < exponent.size() && exponent[digits] == '0') ++digits;
        return mantissa + "E" + sign + exponent.substr(digits);
    }
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
    return s;
}

std::string dateText(int64_t secondsSince1904) {
    static const char* const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    static const char* const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    const time_t t = static_cast<time_t>(secondsSince1904 - epochOffset1904);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "date";
    int hour = tm.tm_hour % 12;
    if (hour == 0) hour = 12;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %s %d, %d at %d:%02d:%02d %s", weekdays[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, hour, tm.tm_min, tm.tm_sec,
                  tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::optional<int64_t> parseDate(std::string_view text, int64_t todaySince1904) {
    static const char* const months[] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
    static const char* const weekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
    const time_t todayT = static_cast<time_t>(todaySince1904 - epochOffset1904);
    struct tm today {};
    if (!gmtime_r(&todayT, &today)) return std::nullopt;
    int month = 0, hour = -1, minute = 0, second = 0;
    bool pm = false, am = false;
    std::vector<int64_t> numbers;
    std::vector<char> separators;  // what follows each number: '/', '-', '.', or ' '
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && j - i < 9) ++j;
            const int64_t value = std::stoll(std::string(text.substr(i, j - i)));
            if (j < text.size() && text[j] == ':') {
                // A time: h:mm[:ss]
                hour = static_cast<int>(value);
                size_t k = j + 1;
                int parts[2] = {0, 0};
                for (int p = 0; p < 2 && k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]));
                     ++p) {
                    int v = 0;
                    size_t digits = 0;
                    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) &&
                           digits < 2) {
                        v = v * 10 + (text[k] - '0');
                        ++k;
                        ++digits;
                    }
                    parts[p] = v;
                    if (k < text.size() && text[k] == ':')
                        ++k;
                    else
                        break;
                }
                minute = parts[0];
                second = parts[1];
                i = k;
                continue;
            }
            numbers.push_back(value);
            separators.push_back(j < text.size() ? text[j] : ' ');
            i = j;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
            std::string word(text.substr(i, j - i));
            for (auto& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            i = j;
            if (word == "am") {
                am = true;
                continue;
            }
            if (word == "pm") {
                pm = true;
                continue;
            }
            if (word == "at" || word == "of" || word == "the") continue;
            bool known = false;
            for (int m = 0; m < 12; ++m)
                if (word.size() >= 3 && std::string_view(months[m]).starts_with(word)) {
                    month = m + 1;
                    known = true;
                }
            for (const char* d : weekdays)
                if (word.size() >= 3 && std::string_view(d).starts_with(word)) known = true;
            if (!known && word != "st" && word != "nd" && word != "rd" && word != "th") return std::nullopt;
            continue;
        }
        ++i;
    }
    int64_t year = today.tm_year + 1900, day = today.tm_mday;
    int64_t mon = today.tm_mon + 1;
    if (month) {
        mon = month;
        if (numbers.empty() || numbers.size() > 2) return std::nullopt;
        day = numbers[0];
        if (numbers.size() == 2) {
            year = numbers[1];
            if (numbers[0] > 31) std::swap(day, year);
        }
    } else if (numbers.size() == 3) {
        if (numbers[0] > 31) {  // 2024-01-02
            year = numbers[0];
            mon = numbers[1];
            day = numbers[2];
        } else {  // 1/2/2024, month first
            mon = numbers[0];
            day = numbers[1];
            year = numbers[2];
        }
    } else if (numbers.size() == 2 && separators[0] == '/') {
        mon = numbers[0];
        day = numbers[1];
    } else if (!numbers.empty() || hour < 0) {
        return std::nullopt;
    }
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (hour < 0) hour = 0;
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || year > 9999)
        return std::nullopt;
    struct tm tm {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(mon - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t t = timegm(&tm);
    if (tm.tm_mday != day) return std::nullopt;  // 31 February
    return static_cast<int64_t>(t) + epochOffset1904;
}

std::optional<std::string> stringValue(const Descriptor& d) {
    if (isText(d)) return textOf(d);
    if (isInteger(d)) {
        auto n = numberValue(d);
        if (!n) return std::nullopt;
        return std::to_string(static_cast<int64_t>(*n));
    }
    if (isReal(d)) {
        auto n = numberValue(d);
        if (!n) return std::nullopt;
        return numberText(*n);
    }
    if (isBoolean(d)) {
        auto b = d.coerced(DescType::boolean);
        if (!b || b->dataSize() != 1) return std::nullopt;
        return b->data()[0] ? "true" : "false";
    }
    return std::nullopt;
}

std::string colonPath(std::string_view posix, std::string_view startupVolume) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < posix.size()) {
        size_t j = posix.find('/', i);
        if (j == std::string_view::npos) j = posix.size();
        if (j > i) {
            std::string part(posix.substr(i, j - i));
            for (char& c : part)
                if (c == ':') c = '/';
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    size_t first = 0;
    if (parts.size() >= 2 && parts[0] == "Volumes") {
        out = parts[1];
        first = 2;
    } else {
        out = std::string(startupVolume);
    }
    out += ':';
    for (size_t k = first; k < parts.size(); ++k) {
        out += parts[k];
        if (k + 1 < parts.size()) out += ':';
    }
    if (!posix.empty() && posix.back() == '/' && first < parts.size()) out += ':';
    return out;
}

std::optional<std::string> posixPathOfColonPath(std::string_view colon, std::string_view startupVolume) {
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i <= colon.size()) {
        size_t j = colon.find(':', i);
        if (j == std::string_view::npos) j = colon.size();
        if (j > i) {
            std::string piece(colon.substr(i, j - i));
            for (char& c : piece)
                if (c == '/') c = ':';
            pieces.push_back(std::move(piece));
        }
        i = j + 1;
    }
    if (pieces.empty()) return std::nullopt;
    std::string out = pieces[0] == startupVolume ? "" : "/Volumes/" + pieces[0];
    for (size_t k = 1; k < pieces.size(); ++k) out += "/" + pieces[k];
    if (out.empty() || colon.back() == ':') out += "/";
    return out;
}

std::optional<std::string> posixPathOf(const Descriptor& d, std::string_view startupVolume) {
    if (isFile(d)) {
        auto url = d.coerced(DescType::fileURL);
        if (!url) return std::nullopt;
        return filePathFromURLText(decodeUTF8(url->data()));
    }
    if (auto t = textValue(d)) {
        if (t->starts_with("/")) return *t;
        if (t->find(':') != std::string::npos) return posixPathOfColonPath(*t, startupVolume);
    }
    return std::nullopt;
}

namespace {

std::string displayInner(const Descriptor& d, const DisplayContext& context, int depth);

std::string nameOr(const DisplayContext& context, std::string_view bundleId, DisplayContext::CodeKind kind,
                   OSType code) {
    if (context.nameOf) {
        if (auto n = context.nameOf(bundleId, kind, code)) return *n;
        if (!bundleId.empty())
            if (auto n = context.nameOf("", kind, code)) return *n;
    }
    switch (kind) {
        case DisplayContext::CodeKind::className:
        case DisplayContext::CodeKind::pluralClassName:
            return "\xC2\xAB"
                   "class " +
                   rawCodeText(code) + "\xC2\xBB";
        case DisplayContext::CodeKind::property:
            return "\xC2\xAB"
                   "property " +
                   rawCodeText(code) + "\xC2\xBB";
        case DisplayContext::CodeKind::constant:
            return "\xC2\xAB"
                   "constant ****" +
                   rawCodeText(code) + "\xC2\xBB";
    }
    return rawCodeText(code);
}

// The bundle id at the root of a reference, "" for none.
std::string rootBundle(const Descriptor& specifier, int depth = 0) {
    if (depth > Limits::specifierDepth) return "";
    const Descriptor* from = specifier.find(SpecifierKey::from);
    if (!from) return "";
    if (isApplication(*from)) return applicationId(*from).value_or("");
    if (isReference(*from)) return rootBundle(*from, depth + 1);
    return "";
}

std::string displayTest(const Descriptor& test, const DisplayContext& context, const std::string& bundle,
                        int depth);

std::string displayOperand(const Descriptor& d, const DisplayContext& context, const std::string& bundle,
                           int depth) {
    if (isReference(d)) {
        const Descriptor* from = d.find(SpecifierKey::from);
        const Descriptor* form = d.find(SpecifierKey::form);
        const Descriptor* seld = d.find(SpecifierKey::seld);
        if (from && from->type() == DescType::objectBeingExamined && form &&
            dataAs<OSType>(*form) == KeyForm::property && seld)
            return nameOr(context, bundle, DisplayContext::CodeKind::property,
                          dataAs<OSType>(*seld).value_or(0));
    }
    if (d.type() == DescType::comparison || d.type() == DescType::logical)
        return displayTest(d, context, bundle, depth);
    return displayInner(d, context, depth + 1);
}

std::string displayTest(const Descriptor& test, const DisplayContext& context, const std::string& bundle,
                        int depth) {
    if (depth > Limits::specifierDepth) return "\xE2\x80\xA6";
    if (test.type() == DescType::comparison) {
        const Descriptor* op = test.find(SpecifierKey::comparisonOperator);
        const Descriptor* a = test.find(SpecifierKey::firstOperand);
        const Descriptor* b = test.find(SpecifierKey::secondOperand);
        if (!op || !a || !b) return "\xE2\x80\xA6";
        const OSType o = dataAs<OSType>(*op).value_or(0);
        std::string word = "=";
        if (o == fourCC("<   "))
            word = "<";
        else if (o == fourCC(">   "))
            word = ">";
        else if (o == fourCC("<=  "))
            word = "\xE2\x89\xA4";
        else if (o == fourCC(">=  "))
            word = "\xE2\x89\xA5";
        else if (o == fourCC("cont"))
            word = "contains";
        else if (o == fourCC("bgwt"))
            word = "starts with";
        else if (o == fourCC("ends"))
            word = "ends with";
        return displayOperand(*a, context, bundle, depth + 1) + " " + word + " " +
               displayOperand(*b, context, bundle, depth + 1);
    }
    const Descriptor* op = test.find(SpecifierKey::logicalOperator);
    const Descriptor* terms = test.find(SpecifierKey::logicalTerms);
    if (!op || !terms || !terms->isList()) return "\xE2\x80\xA6";
    const OSType o = dataAs<OSType>(*op).value_or(0);
    if (o == fourCC("NOT ") && terms->items().size() == 1)
        return "not (" + displayTest(terms->items()[0].value, context, bundle, depth + 1) + ")";
    std::string out;
    for (const auto& item : terms->items()) {
        if (!out.empty()) out += o == fourCC("AND ") ? " and " : " or ";
        out += "(" + displayOperand(item.value, context, bundle, depth + 1) + ")";
    }
    return out;
}

std::string displayReference(const Descriptor& specifier, const DisplayContext& context, int depth) {
    if (depth > Limits::specifierDepth) return "\xE2\x80\xA6";
    const std::string bundle = rootBundle(specifier);
    const Descriptor* want = specifier.find(SpecifierKey::want);
    const Descriptor* form = specifier.find(SpecifierKey::form);
    const Descriptor* seld = specifier.find(SpecifierKey::seld);
    const Descriptor* from = specifier.find(SpecifierKey::from);
    const OSType cls = want ? dataAs<OSType>(*want).value_or(0) : 0;
    const OSType f = form ? dataAs<OSType>(*form).value_or(0) : 0;
    using K = DisplayContext::CodeKind;
    std::string head;
    std::string test;
    if (f == KeyForm::property && seld) {
        head = nameOr(context, bundle, K::property, dataAs<OSType>(*seld).value_or(0));
    } else if (f == KeyForm::index && seld && seld->type() == DescType::absoluteOrdinal) {
        const OSType o = dataAs<OSType>(*seld).value_or(0);
        const std::string c = nameOr(context, bundle, K::className, cls);
        if (o == Ordinal::all)
            head = "every " + c;
        else if (o == Ordinal::first)
            head = "first " + c;
        else if (o == Ordinal::last)
            head = "last " + c;
        else if (o == Ordinal::middle)
            head = "middle " + c;
        else
            head = "some " + c;
    } else if (f == KeyForm::range && seld) {
        auto bound = [&](OSType key) {
            const Descriptor* b = seld->find(key);
            if (!b) return std::string("\xE2\x80\xA6");
            if (isReference(*b)) {
                const Descriptor* s = b->find(SpecifierKey::seld);
                if (s) return displayInner(*s, context, depth + 1);
            }
            return displayInner(*b, context, depth + 1);
        };
        head = nameOr(context, bundle, K::pluralClassName, cls) + " " + bound(SpecifierKey::rangeStart) +
               " thru " + bound(SpecifierKey::rangeStop);
    } else if (f == KeyForm::test && seld) {
        head = "every " + nameOr(context, bundle, K::className, cls);
        test = " whose " + displayTest(*seld, context, bundle, depth + 1);
    } else if (f == KeyForm::uniqueId && seld) {
        head = nameOr(context, bundle, K::className, cls) + " id " + displayInner(*seld, context, depth + 1);
    } else if (seld) {
        head = nameOr(context, bundle, K::className, cls) + " " + displayInner(*seld, context, depth + 1);
    } else {
        head = nameOr(context, bundle, K::className, cls);
    }
    std::string container;
    const bool relative = f == KeyForm::relativePosition && seld;
    if (relative) {
        // word after character 3 of …: the neighbour stands in the place of `of`.
        head = nameOr(context, bundle, K::className, cls);
        const OSType which = dataAs<OSType>(*seld).value_or(0);
        container = which == fourCC("prev") ? " before " : " after ";
    }
    if (from && relative) {
        container += isReference(*from) ? displayReference(*from, context, depth + 1)
                                        : displayInner(*from, context, depth + 1);
    } else if (from) {
        if (isReference(*from))
            container = " of " + displayReference(*from, context, depth + 1);
        else if (isApplication(*from))
            container = " of " + displayInner(*from, context, depth + 1);
        else if (from->type() == DescType::objectBeingExamined)
            container = "";
        else if (!from->isNull() && from->type() != DescType::currentContainer)
            container = " of " + displayInner(*from, context, depth + 1);
    }
    return head + container + test;
}

std::string displayInner(const Descriptor& d, const DisplayContext& context, int depth) {
    if (depth > Limits::specifierDepth) return "\xE2\x80\xA6";
    using K = DisplayContext::CodeKind;
    if (isText(d)) return escapedText(textOf(d).value_or(""));
    if (isNumber(d) || isBoolean(d)) return stringValue(d).value_or("");
    if (isMissingValue(d)) return "missing value";
    if (d.isNull()) return "null";
    if (d.type() == DescType::type && d.dataSize() == 4)
        return nameOr(context, "", K::className, *dataAs<OSType>(d));
    if ((d.type() == DescType::enumerated || d.type() == DescType::absoluteOrdinal) && d.dataSize() == 4)
        return nameOr(context, "", K::constant, *dataAs<OSType>(d));
    if (d.type() == DescType::property && d.dataSize() == 4)
        return nameOr(context, "", K::property, *dataAs<OSType>(d));
    if (isDate(d)) return "date \"" + dateText(*dateValue(d)) + "\"";
    if (auto amount = unitAmount(d))
        return nameOr(context, "", K::className, d.type()) + " " + numberText(*amount);
    if (isFile(d)) {
        auto path = posixPathOf(d, context.startupVolume);
        if (!path) return d.type() == DescType::alias ? "alias \"\"" : "file \"\"";
        return std::string(d.type() == DescType::alias ? "alias " : "file ") +
               escapedText(colonPath(*path, context.startupVolume));
    }
    if (isApplication(d)) {
        auto id = applicationId(d);
        if (id && id->empty()) return "current application";
        const Descriptor* name = d.find(fourCC("pnam"));
        if (name) return "application " + escapedText(textOf(*name).value_or(""));
        return "application id " + escapedText(id.value_or(""));
    }
    if (isReference(d)) return displayReference(d, context, depth);
    if (d.isList()) {
        std::string out = "{";
        bool first = true;
        for (const auto& item : d.items()) {
            if (!first) out += ", ";
            first = false;
            out += displayInner(item.value, context, depth + 1);
        }
        return out + "}";
    }
    if (d.isRecord() && d.type() == DescType::record) {
        std::string out = "{";
        bool first = true;
        auto add = [&](const std::string& label, const Descriptor& value) {
            if (!first) out += ", ";
            first = false;
            out += label + ":" + displayInner(value, context, depth + 1);
        };
        for (const auto& item : d.items()) {
            if (item.key == ValueType::userFields && item.value.isList()) {
                const auto& fields = item.value.items();
                for (size_t i = 0; i + 1 < fields.size(); i += 2)
                    add(textOf(fields[i].value).value_or("?"), fields[i + 1].value);
                continue;
            }
            add(nameOr(context, "", K::property, item.key), item.value);
        }
        return out + "}";
    }
    if (d.isRecord() && d.type() == fourCC("scpt")) {
        const Descriptor* name = d.find(fourCC("pnam"));
        return "\xC2\xAB"
               "script" +
               (name ? " " + textOf(*name).value_or("") : std::string()) + "\xC2\xBB";
    }
    if (d.isRecord())
        return "\xC2\xAB"
               "record " +
               rawCodeText(d.type()) + "\xC2\xBB";
    return "\xC2\xAB"
           "data " +
           rawCodeText(d.type()) + hex(d.data()) + "\xC2\xBB";
}

}  // namespace

std::optional<std::string> display(const Descriptor& d, const DisplayContext& context) {
    if (d.isNull()) return std::nullopt;
    return displayInner(d, context, 0);
}

namespace {

std::optional<double> numberFromText(std::string_view text) {
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    if (s.empty() || s.size() > 64) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    if (s.find_first_of("xXpPnNiI") != std::string::npos) return std::nullopt;  // no hex, nan or inf
    return v;
}

// Rounding of a real to integer as `as integer` does: to nearest, halves to even.
Expected<Descriptor> toInteger(double v) {
    const double r = std::nearbyint(v);
    if (!std::isfinite(r) || r < INT32_MIN || r > INT32_MAX) return cantMake();
    return Descriptor::integer(static_cast<int32_t>(r));
}

std::string joined(const std::vector<std::string>& parts, const std::vector<std::string>& delimiters) {
    const std::string delimiter = delimiters.empty() ? "" : delimiters.front();
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += delimiter;
        out += parts[i];
    }
    return out;
}

Expected<std::string> asText(const Descriptor& v, const std::vector<std::string>& delimiters,
                             std::string_view startupVolume, int depth = 0) {
    using R = Expected<std::string>;
    if (depth > Limits::specifierDepth) return R::failure(ErrorNumber::cantMakeInto);
    if (auto s = stringValue(v)) return *s;
    if (isMissingValue(v)) return std::string("missing value");
    if (isDate(v)) return dateText(*dateValue(v));
    if (isFile(v)) {
        auto path = posixPathOf(v, startupVolume);
        if (!path) return R::failure(ErrorNumber::cantMakeInto);
        return colonPath(*path, startupVolume);
    }
    if ((v.type() == DescType::type || v.type() == DescType::enumerated) && v.dataSize() == 4)
        return text(*dataAs<OSType>(v));
    if (v.isList()) {
        std::vector<std::string> parts;
        for (const auto& item : v.items()) {
            auto t = asText(item.value, delimiters, startupVolume, depth + 1);
            if (!t) return t;
            parts.push_back(*t);
        }
        std::string out = joined(parts, delimiters);
        if (out.size() > Limits::textBytes) return R::failure(ErrorNumber::outOfMemory);
        return out;
    }
    return R::failure(ErrorNumber::cantMakeInto);
}

}  // namespace

Expected<Descriptor> coerce(const Descriptor& v, OSType cls, const std::vector<std::string>& delimiters,
                            std::string_view startupVolume) {
    if (cls == DescType::wildCard) return v;
    if (auto unit = coerceUnit(v, cls, delimiters, startupVolume)) return *unit;
    // `month of d as integer`: a month constant counts from January as 1.
    if ((cls == DescType::sInt32 || cls == ValueType::number) && v.type() == DescType::enumerated &&
        v.dataSize() == 4) {
        static const char* const monthCodes[] = {"jan ", "feb ", "mar ", "apr ", "may ", "jun ",
                                                 "jul ", "aug ", "sep ", "oct ", "nov ", "dec "};
        for (int m = 0; m < 12; ++m)
            if (Descriptor::code(DescType::enumerated, fourCC(monthCodes[m])) == v)
                return Descriptor::integer(m + 1);
    }
    if (cls == ValueType::text || cls == ValueType::string || cls == DescType::unicodeText ||
        cls == DescType::utf8Text || cls == DescType::charText || cls == DescType::styledText) {
        auto t = asText(v, delimiters, startupVolume);
        if (!t) return Expected<Descriptor>::failure(t.error());
        return Descriptor::text(*t);
    }
    if (v.isList() && cls != DescType::list && v.items().size() == 1)
        return coerce(v.items().front().value, cls, delimiters, startupVolume);
    if (cls == DescType::sInt32 || cls == DescType::sInt16) {
        if (isInteger(v)) return v.coerced(DescType::sInt32);
        if (auto n = numberValue(v)) return toInteger(*n);
        if (isBoolean(v)) return Descriptor::integer(stringValue(v) == "true" ? 1 : 0);
        if (auto t = textValue(v)) {
            auto n = numberFromText(*t);
            if (!n) return cantMake();
            return toInteger(*n);
        }
        return cantMake();
    }
    if (cls == DescType::float64 || cls == ValueType::number) {
        std::optional<double> n = numberValue(v);
        if (!n)
            if (auto t = textValue(v)) n = numberFromText(*t);
        if (!n) return cantMake();
        if (cls == ValueType::number && (isInteger(v) || isText(v))) return numberDescriptor(*n);
        if (cls == ValueType::number) return v;
        return Descriptor::real(*n);
    }
    if (cls == DescType::boolean) {
        if (isBoolean(v)) return v.coerced(DescType::boolean);
        if (auto t = textValue(v)) {
            const std::string l = lowerCase(*t);
            if (l == "true") return Descriptor::boolean(true);
            if (l == "false") return Descriptor::boolean(false);
        }
        if (isInteger(v)) {
            auto n = numberValue(v);
            if (n == 0.0) return Descriptor::boolean(false);
            if (n == 1.0) return Descriptor::boolean(true);
        }
        return cantMake();
    }
    if (cls == DescType::list) {
        if (v.isList()) return v;
        if (v.isRecord() && v.type() == DescType::record) {
            Descriptor out = Descriptor::list();
            for (const auto& item : v.items()) {
                if (item.key == ValueType::userFields && item.value.isList()) {
                    const auto& fields = item.value.items();
                    for (size_t i = 1; i < fields.size(); i += 2) out.append(fields[i].value);
                } else {
                    out.append(item.value);
                }
            }
            return out;
        }
        Descriptor out = Descriptor::list();
        out.append(v);
        return out;
    }
    if (cls == DescType::record) {
        if (v.isRecord() && v.type() == DescType::record) return v;
        return cantMake();
    }
    if (cls == DescType::fileURL || cls == DescType::alias || cls == fourCC("file")) {
        const OSType target = cls == DescType::alias ? DescType::alias : DescType::fileURL;
        std::optional<std::string> path;
        if (isFile(v))
            path = posixPathOf(v, startupVolume);
        else if (auto t = textValue(v)) {
            // `as alias` and `as file` read colon paths; POSIX file reads slashes.
            if (cls == DescType::fileURL && t->starts_with("/"))
                path = *t;
            else if (t->find(':') != std::string::npos)
                path = posixPathOfColonPath(*t, startupVolume);
            else if (t->starts_with("/"))
                path = *t;
        }
        if (!path) return cantMake();
        if (target == DescType::alias) return makeFileReference(DescType::alias, *path);
        return fileURLFor(*path);
    }
    if (cls == DescType::longDateTime && isDate(v)) return v;
    if (cls == ValueType::classType || cls == DescType::type) {
        if (v.type() == DescType::type) return v;
        return cantMake();
    }
    if (cls == DescType::enumerated && v.type() == DescType::enumerated) return v;
    if (cls == DescType::objectSpecifier && isReference(v)) return v;
    if (cls == ValueType::application && isApplication(v)) return v;
    if (v.type() == cls) return v;
    return cantMake();
}

std::string comparableText(std::string_view text, const TextRules& rules) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (rules.ignoreDiacriticals) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(u, status);
            if (U_SUCCESS(status)) u = decomposed;
        }
    }
    if (!rules.considerCase) u.foldCase();
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        const bool hyphen = c == '-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212;
        if (rules.ignoreDiacriticals && u_charType(c) == U_NON_SPACING_MARK) continue;
        if (rules.ignoreWhiteSpace && u_isUWhiteSpace(c)) continue;
        if (rules.ignoreHyphens && hyphen) continue;
        if (rules.ignorePunctuation && !hyphen && u_ispunct(c)) continue;
        kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

namespace {

// Orders two texts under the rules: -1, 0 or 1.
int orderTexts(std::string_view a, std::string_view b, const TextRules& rules) {
    const std::string x = comparableText(a, rules), y = comparableText(b, rules);
    if (!rules.numericStrings) return x < y ? -1 : (x > y ? 1 : 0);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (digit(x[i]) && digit(y[j])) {
            size_t ie = i, je = j;
            while (ie < x.size() && digit(x[ie])) ++ie;
            while (je < y.size() && digit(y[je])) ++je;
            std::string_view p(x.data() + i, ie - i), q(y.data() + j, je - j);
            while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
            while (q.size() > 1 && q.front() == '0') q.remove_prefix(1);
            if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
            if (p != q) return p < q ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

}  // namespace

bool equal(const Descriptor& a, const Descriptor& b, bool considerCase) {
    TextRules rules;
    rules.considerCase = considerCase;
    return equal(a, b, rules);
}

bool equal(const Descriptor& a, const Descriptor& b, const TextRules& rules) {
    if (isNumber(a) && isNumber(b)) return numberValue(a) == numberValue(b);
    if (isText(a) && isText(b)) {
        auto x = textOf(a), y = textOf(b);
        if (!x || !y) return false;
        return orderTexts(*x, *y, rules) == 0;
    }
    if (isBoolean(a) && isBoolean(b)) return stringValue(a) == stringValue(b);
    if (a.isList() && b.isList()) {
        if (a.items().size() != b.items().size()) return false;
        for (size_t i = 0; i < a.items().size(); ++i)
            if (!equal(a.items()[i].value, b.items()[i].value, rules)) return false;
        return true;
    }
    if (a.isRecord() && b.isRecord() && a.type() == DescType::record && b.type() == DescType::record) {
        if (a.items().size() != b.items().size()) return false;
        for (const auto& item : a.items()) {
            const Descriptor* other = b.find(item.key);
            if (!other || !equal(item.value, *other, rules)) return false;
        }
        return true;
    }
    return a == b;
}

Expected<bool> compare(OSType op, const Descriptor& a, const Descriptor& b, const TextRules& rules) {
    using R = Expected<bool>;
    int order = 0;
    if (isNumber(a) && (isNumber(b) || isText(b) || isBoolean(b))) {
        auto x = numberValue(a);
        std::optional<double> y = numberValue(b);
        if (!y)
            if (auto t = textValue(b)) y = numberFromText(*t);
        // A boolean on the right counts as 1 or 0, as it does made into an integer.
        if (!y && isBoolean(b)) y = stringValue(b) == "true" ? 1.0 : 0.0;
        if (!x || !y) return R::failure(ErrorNumber::cantMakeInto);
        order = *x < *y ? -1 : (*x > *y ? 1 : 0);
    } else if (isText(a)) {
        std::optional<std::string> y = stringValue(b);
        if (!y) return R::failure(ErrorNumber::cantMakeInto);
        order = orderTexts(textOf(a).value_or(""), *y, rules);
    } else if (isDate(a) && isDate(b)) {
        order = *dateValue(a) < *dateValue(b) ? -1 : (*dateValue(a) > *dateValue(b) ? 1 : 0);
    } else {
        return R::failure(ErrorNumber::cantMakeInto);
    }
    if (op == fourCC("<   ")) return order < 0;
    if (op == fourCC(">   ")) return order > 0;
    if (op == fourCC("<=  ")) return order <= 0;
    if (op == fourCC(">=  ")) return order >= 0;
    return order == 0;
}

Expected<bool> contains(OSType op, const Descriptor& container, const Descriptor& part,
                        const TextRules& rules) {
    using R = Expected<bool>;
    if (isText(container)) {
        auto p = stringValue(part);
        if (!p) return R::failure(ErrorNumber::cantMakeInto);
        const std::string c = comparableText(textOf(container).value_or(""), rules),
                          q = comparableText(*p, rules);
        if (op == fourCC("bgwt")) return c.starts_with(q);
        if (op == fourCC("ends")) return c.ends_with(q);
        return c.find(q) != std::string::npos;
    }
    if (container.isList()) {
        const auto& items = container.items();
        std::vector<const Descriptor*> wanted;
        if (part.isList())
            for (const auto& item : part.items()) wanted.push_back(&item.value);
        else
            wanted.push_back(&part);
        if (wanted.empty()) return true;
        if (wanted.size() > items.size()) return false;
        auto matchAt = [&](size_t start) {
            for (size_t k = 0; k < wanted.size(); ++k)
                if (!equal(items[start + k].value, *wanted[k], rules)) return false;
            return true;
        };
        if (op == fourCC("bgwt")) return matchAt(0);
        if (op == fourCC("ends")) return matchAt(items.size() - wanted.size());
        for (size_t start = 0; start + wanted.size() <= items.size(); ++start)
            if (matchAt(start)) return true;
        return false;
    }
    if (container.isRecord() && part.isRecord()) {
        for (const auto& item : part.items()) {
            const Descriptor* mine = container.find(item.key);
            if (!mine || !equal(*mine, item.value)) return false;
        }
        return true;
    }
    return R::failure(ErrorNumber::cantMakeInto);
}

namespace {

std::optional<double> operandNumber(const Descriptor& d) {
    if (auto n = numberValue(d)) return n;
    if (auto t = textValue(d)) return numberFromText(*t);
    if (d.isList() && d.items().size() == 1) return operandNumber(d.items().front().value);
    return std::nullopt;
}

}  // namespace

Expected<Descriptor> arithmetic(OSType op, const Descriptor& a, const Descriptor& b) {
    using R = Expected<Descriptor>;
    // Dates: date ± seconds, and the seconds between two dates.
    if (isDate(a) && (op == fourCC("+   ") || op == fourCC("-   "))) {
        if (isDate(b) && op == fourCC("-   ")) return numberDescriptor(double(*dateValue(a) - *dateValue(b)));
        auto n = operandNumber(b);
        if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e12) return cantMake();
        const int64_t delta = static_cast<int64_t>(std::llround(*n));
        return date(*dateValue(a) + (op == fourCC("+   ") ? delta : -delta));
    }
    auto x = operandNumber(a), y = operandNumber(b);
    if (!x || !y) return cantMake();
    const bool integers = (isInteger(a) || (isText(a) && *x == std::floor(*x))) &&
                          (isInteger(b) || (isText(b) && *y == std::floor(*y)));
    double r = 0;
    if (op == fourCC("+   "))
        r = *x + *y;
    else if (op == fourCC("-   "))
        r = *x - *y;
    else if (op == fourCC("*   "))
        r = *x * *y;
    else if (op == fourCC("/   ")) {
        if (*y == 0) return R::failure(ErrorNumber::divideByZero);
        return Descriptor::real(*x / *y);
    } else if (op == fourCC("div ")) {
        if (*y == 0) return R::failure(ErrorNumber::divideByZero);
        const double q = std::trunc(*x / *y);
        if (!std::isfinite(q) || q < INT32_MIN || q > INT32_MAX) return Descriptor::real(q);
        return Descriptor::integer(static_cast<int32_t>(q));
    } else if (op == fourCC("mod ")) {
        if (*y == 0) return R::failure(ErrorNumber::divideByZero);
        r = std::fmod(*x, *y);
    } else if (op == fourCC("^   ")) {
        return Descriptor::real(std::pow(*x, *y));
    } else {
        return cantMake();
    }
    if (integers && std::isfinite(r) && r >= INT32_MIN && r <= INT32_MAX)
        return Descriptor::integer(static_cast<int32_t>(r));
    return Descriptor::real(r);
}

Expected<Descriptor> negate(const Descriptor& a) {
    auto x = operandNumber(a);
    if (!x) return cantMake();
    if (isInteger(a) && *x != INT32_MIN) return Descriptor::integer(static_cast<int32_t>(-*x));
    return Descriptor::real(-*x);
}

Expected<Descriptor> concatenate(const Descriptor& a, const Descriptor& b,
                                 const std::vector<std::string>& delimiters) {
    using R = Expected<Descriptor>;
    if (isText(a)) {
        auto right = asText(b, delimiters, "Macintosh HD");
        if (!right) {
            // Text & a value without a text form gives a list of both.
            Descriptor out = Descriptor::list();
            out.append(a);
            out.append(b);
            return out;
        }
        std::string left = textOf(a).value_or("");
        if (left.size() + right->size() > Limits::textBytes) return R::failure(ErrorNumber::outOfMemory);
        return Descriptor::text(left + *right);
    }
    if (a.isRecord() && b.isRecord() && a.type() == DescType::record && b.type() == DescType::record) {
        Descriptor out = a;
        for (const auto& item : b.items()) {
            const Descriptor* mine = out.find(item.key);
            if (item.key == ValueType::userFields && mine && mine->isList() && item.value.isList()) {
                // User labels merge one by one; the left record's values win.
                Descriptor fields = *mine;
                const auto& theirs = item.value.items();
                for (size_t i = 0; i + 1 < theirs.size(); i += 2) {
                    bool present = false;
                    for (size_t k = 0; k + 1 < fields.items().size(); k += 2)
                        if (equal(fields.items()[k].value, theirs[i].value, true)) present = true;
                    if (!present) {
                        fields.append(theirs[i].value);
                        fields.append(theirs[i + 1].value);
                    }
                }
                out.put(item.key, std::move(fields));
            } else if (!mine) {
                out.put(item.key, item.value);
            }
        }
        if (out.items().size() > Limits::valueItems) return R::failure(ErrorNumber::outOfMemory);
        return out;
    }
    Descriptor out = Descriptor::list();
    auto addAll = [&](const Descriptor& d) {
        if (d.isList())
            for (const auto& item : d.items()) out.append(item.value);
        else
            out.append(d);
    };
    const size_t total = (a.isList() ? a.items().size() : 1) + (b.isList() ? b.items().size() : 1);
    if (total > Limits::valueItems) return R::failure(ErrorNumber::outOfMemory);
    addAll(a);
    addAll(b);
    return out;
}

std::vector<std::string> textElements(std::string_view s, OSType cls,
                                      const std::vector<std::string>& delimiters) {
    std::vector<std::string> out;
    if (cls == fourCC("cpar")) {
        if (s.empty()) return out;
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' || s[i] == '\n') {
                out.emplace_back(s.substr(start, i - start));
                if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
                start = i + 1;
            }
        }
        if (start < s.size()) out.emplace_back(s.substr(start));
        return out;
    }
    if (cls == fourCC("citm")) {
        const std::string delimiter = delimiters.empty() ? "" : delimiters.front();
        if (!delimiter.empty()) {
            size_t start = 0;
            while (true) {
                const size_t at = s.find(delimiter, start);
                if (at == std::string_view::npos) break;
                out.emplace_back(s.substr(start, at - start));
                start = at + delimiter.size();
            }
            out.emplace_back(s.substr(start));
            return out;
        }
        cls = fourCC("cha ");
    }
    if (s.size() > static_cast<size_t>(INT32_MAX)) return out;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        cls == fourCC("cwor") ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                              : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return out;
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (cls == fourCC("cwor") && it->getRuleStatus() == UBRK_WORD_NONE) continue;
        std::string piece;
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace corvane::Scripting::Values
