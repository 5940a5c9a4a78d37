// Coercions among descriptor types: text types among themselves, numbers and
// booleans, codes, file references to 'furl', addresses to 'kpid', records to
// 'reco', and anything to a one-item list.

#include "AppleEvents/Coercion.h"

#include <unicode/ustring.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <variant>

#include "AppleEvents/Descriptor.h"
#include "AppleEvents/FileReference.h"

namespace corvane {

namespace {

// A function-local static is built on first use, so a coercion made while other globals are still
// being initialised finds a constructed mutex. The same holds for the value in services().
std::mutex& servicesLock() {
    static std::mutex lock;
    return lock;
}
// Callers must hold servicesLock() for as long as they use the reference. Only install() and
// installed() touch it; everything else works on the copy that installed() returns.
Coercion::Services& services() {
    static Coercion::Services value;
    return value;
}

using Result = Expected<Descriptor>;
// The default says that no conversion exists or that the value does not fit the target. Callers
// pass corruptData instead when the source bytes do not suit their own type code.
Result fail(OSStatus error = AEError::coercionFail) {
    return Result::failure(error);
}

// A type listed here also needs a case in textAsUTF8 to be read and one in textOfType to be
// written; without them both fall to their default and the coercion fails.
bool isTextType(OSType t) {
    return t == DescType::unicodeText || t == DescType::utf8Text || t == DescType::charText ||
           t == DescType::intlText || t == DescType::styledText || t == DescType::utf16External;
}

// 'true' and 'fals' count as numbers so that they can be read as sources. As targets they are
// refused by numberOfType.
bool isNumberType(OSType t) {
    return t == DescType::sInt16 || t == DescType::sInt32 || t == DescType::sInt64 || t == DescType::uInt32 ||
           t == DescType::float32 || t == DescType::float64 || t == DescType::boolean ||
           t == DescType::trueValue || t == DescType::falseValue;
}

bool isCodeType(OSType t) {
    return t == DescType::type || t == DescType::enumerated || t == DescType::keyword ||
           t == DescType::property || t == DescType::absoluteOrdinal || t == DescType::applSignature;
}

// The types a plain 'reco' may be relabelled as. 'STXT' is also a text type, so a styled record
// can leave by two routes: as its text, or as a 'reco'.
bool isStructuredRecordType(OSType t) {
    return t == DescType::objectSpecifier || t == DescType::range || t == DescType::comparison ||
           t == DescType::logical || t == DescType::styledText;
}

// Gives nothing for an odd byte count or for more units than ICU's int32_t lengths can express.
// Lone surrogates do not fail; each becomes U+FFFD.
std::optional<std::string> utf16ToUTF8(const uint8_t* bytes, size_t size, bool swap) {
    if (size % 2 != 0 || size / 2 > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    std::u16string units(size / 2, u'\0');
    if (size) std::memcpy(units.data(), bytes, size);  // an empty text may have no buffer at all
    if (swap)
        for (char16_t& u : units) u = static_cast<char16_t>((u >> 8) | (u << 8));
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // The first pass has no buffer and only measures. ICU reports U_BUFFER_OVERFLOW_ERROR with the
    // length in needed, so that status is the expected outcome for non-empty text and not a
    // failure.
    u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), static_cast<int32_t>(units.size()), 0xFFFD, nullptr,
                       &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<size_t>(needed), '\0');
    // ICU functions return at once when handed a failing status, so the overflow left by the
    // measuring pass must be cleared or the second pass would write nothing.
    status = U_ZERO_ERROR;
    // The buffer has exactly needed bytes and no room for a terminator. ICU reports that as a
    // warning, which U_FAILURE does not count.
    u_strToUTF8WithSub(out.data(), needed, nullptr, units.data(), static_cast<int32_t>(units.size()), 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// The mirror of utf16ToUTF8, with the same measure-then-fill passes. The units come out in host
// order without a byte order mark; textOfType adds the mark where the type wants one.
std::optional<std::u16string> utf8ToUTF16(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

constexpr bool littleEndianHost() {
    return std::endian::native == std::endian::little;
}

// The text of any text type as UTF-8. 'TEXT' and the text of 'itxt' are taken
// as UTF-8, the system encoding on this platform.
std::optional<std::string> textAsUTF8(const Descriptor& d, int depth = 0) {
    const auto& data = d.data();
    switch (d.type()) {
        case DescType::utf8Text:
        case DescType::charText:
            return decodeUTF8(data);
        case DescType::unicodeText:
            return utf16ToUTF8(data.data(), data.size(), false);
        case DescType::utf16External: {
            if (data.size() >= 2 &&
                ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE))) {
                // The bytes are swapped when the order of the text differs from that of the host.
                // On a little-endian host FE FF gives true == true, so swap; FF FE gives false ==
                // true, so the units are taken as they are.
                const bool bigEndian = data[0] == 0xFE;
                return utf16ToUTF8(data.data() + 2, data.size() - 2, bigEndian == littleEndianHost());
            }
            return utf16ToUTF8(data.data(), data.size(), littleEndianHost());  // no mark: big-endian
        }
        case DescType::intlText:
            // The four leading bytes are skipped without being read. Exactly four bytes make an
            // empty text; fewer cannot hold the prefix, and subspan(4) would then be out of range.
            if (data.size() < 4) return std::nullopt;
            return decodeUTF8(std::span(data).subspan(4));
        case DescType::styledText: {
            // Styled text is readable only as a record holding plain bytes under 'ktxt'. The depth
            // test and the storage test below keep a styled text inside another from being
            // followed.
            if (!d.isRecord() || depth > 0) return std::nullopt;
            const Descriptor* plain = d.find(fourCC("ktxt"));
            if (!plain || plain->storage() != Descriptor::Storage::bytes) return std::nullopt;
            return textAsUTF8(*plain, depth + 1);
        }
        default:
            return std::nullopt;
    }
}

// Expects valid UTF-8 as textAsUTF8 and numberText produce it, since the 'utf8' and 'TEXT' cases
// store the bytes unchanged.
Result textOfType(OSType type, std::string_view utf8) {
    switch (type) {
        case DescType::utf8Text:
        case DescType::charText:
            return Descriptor(type, utf8);
        case DescType::unicodeText: {
            auto units = utf8ToUTF16(utf8);
            if (!units) return fail();
            return Descriptor(type,
                              std::span(reinterpret_cast<const uint8_t*>(units->data()), units->size() * 2));
        }
        case DescType::utf16External: {
            auto units = utf8ToUTF16(utf8);
            if (!units) return fail();
            Bytes bytes;
            bytes.reserve(2 + units->size() * 2);
            // The mark is written first and each unit high byte first, whatever the host order, so
            // "A" becomes FE FF 00 41. textAsUTF8 reads the mark back to decide about swapping.
            bytes.push_back(0xFE);
            bytes.push_back(0xFF);
            for (char16_t u : *units) {
                bytes.push_back(static_cast<uint8_t>(u >> 8));
                bytes.push_back(static_cast<uint8_t>(u));
            }
            return Descriptor(type, bytes);
        }
        case DescType::intlText: {
            // Four zero bytes fill the prefix that textAsUTF8 skips, so the text survives a round
            // trip.
            std::string bytes(4, '\0');
            bytes.append(utf8);
            return Descriptor(type, bytes);
        }
        case DescType::styledText: {
            Descriptor styled = Descriptor::record(DescType::styledText);
            // This key must stay the one textAsUTF8 looks up, or styled text made here could not
            // be turned back into plain text.
            styled.put(fourCC("ktxt"), Descriptor(DescType::charText, utf8));
            styled.put(fourCC("ksty"), Descriptor(fourCC("styl"), std::string_view{}));
            return styled;
        }
        default:
            return fail();
    }
}

// A number read from any numeric or boolean type.
using Number = std::variant<int64_t, uint64_t, double, bool>;

// The data must have exactly the size of its type: a 'long' of two bytes gives nothing, which
// coerced() reports as corruptData. For 'true' and 'fals' the type code alone is the value and any
// data is ignored.
std::optional<Number> numberOf(const Descriptor& d) {
    switch (d.type()) {
        case DescType::sInt16:
            if (auto v = dataAs<int16_t>(d)) return Number(int64_t{*v});
            return std::nullopt;
        case DescType::sInt32:
            if (auto v = dataAs<int32_t>(d)) return Number(int64_t{*v});
            return std::nullopt;
        case DescType::sInt64:
            if (auto v = dataAs<int64_t>(d)) return Number(*v);
            return std::nullopt;
        case DescType::uInt32:
            if (auto v = dataAs<uint32_t>(d)) return Number(uint64_t{*v});
            return std::nullopt;
        case DescType::float32:
            if (auto v = dataAs<float>(d)) return Number(double{*v});
            return std::nullopt;
        case DescType::float64:
            if (auto v = dataAs<double>(d)) return Number(*v);
            return std::nullopt;
        case DescType::boolean:
            if (auto v = dataAs<uint8_t>(d)) return Number(*v != 0);
            return std::nullopt;
        case DescType::trueValue:
            return Number(true);
        case DescType::falseValue:
            return Number(false);
        default:
            return std::nullopt;
    }
}

// Only spaces and tabs are trimmed, and what remains must be consumed to its last character. "12"
// is whole, "1.5" is real, and "12 apples" is nothing.
std::optional<Number> numberFromText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    int64_t whole = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (ec == std::errc() && end == text.data() + text.size()) return Number(whole);
    // Reached also by whole numbers too large for int64_t: "9223372036854775808" fails above as
    // out of range and is read here as a real. from_chars accepts "inf" and "nan" too, hence the
    // isfinite test.
    double real = 0;
    auto [rend, rec] = std::from_chars(text.data(), text.data() + text.size(), real);
    if (rec == std::errc() && rend == text.data() + text.size() && std::isfinite(real)) return Number(real);
    return std::nullopt;
}

// Every alternative of Number converts to double, so the result is never empty and numberOfType
// dereferences it without a test.
std::optional<double> asDouble(const Number& n) {
    return std::visit([](auto v) -> std::optional<double> { return static_cast<double>(v); }, n);
}

// A whole value in range, rounding reals half away from zero.
template <class T>
std::optional<T> asWhole(const Number& n) {
    long double value;
    if (auto* i = std::get_if<int64_t>(&n))
        value = static_cast<long double>(*i);
    else if (auto* u = std::get_if<uint64_t>(&n))
        value = static_cast<long double>(*u);
    else if (auto* b = std::get_if<bool>(&n))
        value = *b ? 1 : 0;
    else {
        double r = std::get<double>(n);
        // NaN compares false with both limits, so it would slip through the range test below and
        // reach the cast.
        if (!std::isfinite(r)) return std::nullopt;
        value = std::round(static_cast<long double>(r));
    }
    // The range is tested after rounding and before the cast. For int16_t, 32767.4 rounds to 32767
    // and fits, while 32767.5 rounds to 32768 and gives nothing; -1 gives nothing for uint32_t.
    if (value < static_cast<long double>(std::numeric_limits<T>::min()) ||
        value > static_cast<long double>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

// Stores the value's bytes in host order, which is how dataAs reads them. T therefore fixes the
// data size and must match the type that numberOf expects for this code.
template <class T>
Descriptor plainValue(OSType type, T value) {
    return Descriptor(type, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
}

Result numberOfType(OSType type, const Number& n) {
    switch (type) {
        case DescType::sInt16:
            if (auto v = asWhole<int16_t>(n)) return plainValue(type, *v);
            return fail();
        case DescType::sInt32:
            if (auto v = asWhole<int32_t>(n)) return plainValue(type, *v);
            return fail();
        case DescType::sInt64:
            if (auto v = asWhole<int64_t>(n)) return plainValue(type, *v);
            return fail();
        case DescType::uInt32:
            if (auto v = asWhole<uint32_t>(n)) return plainValue(type, *v);
            return fail();
        case DescType::float32:
            // Precision may be lost without an error here: 16777217 becomes 16777216.
            return plainValue(type, static_cast<float>(*asDouble(n)));
        case DescType::float64:
            return plainValue(type, *asDouble(n));
        case DescType::boolean: {
            if (auto* b = std::get_if<bool>(&n)) return Descriptor::boolean(*b);
            // Only the integers 0 and 1 become booleans. A real is refused even when it is exactly
            // 1.0, and so the text "1" converts to a boolean but "1.0" does not.
            auto whole = asWhole<int64_t>(n);
            if (!whole || (*whole != 0 && *whole != 1) || std::holds_alternative<double>(n)) return fail();
            return Descriptor::boolean(*whole == 1);
        }
        case DescType::trueValue:
        case DescType::falseValue:
            return fail();
        default:
            return fail();
    }
}

// Reals are written in the shortest form that reads back as the same double, so 0.1 gives "0.1"
// and 2.0 gives "2".
std::string numberText(const Number& n) {
    if (auto* b = std::get_if<bool>(&n)) return *b ? "true" : "false";
    if (auto* i = std::get_if<int64_t>(&n)) return std::to_string(*i);
    if (auto* u = std::get_if<uint64_t>(&n)) return std::to_string(*u);
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(n));
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

Result toKernelProcessId(const Descriptor& d) {
    Coercion::Services s = Coercion::installed();
    std::optional<int32_t> pid;
    if (d.type() == DescType::kernelProcessId) {
        pid = dataAs<int32_t>(d);
    } else if (d.type() == DescType::processSerialNumber) {
        // The size is checked before the copy of eight bytes. The words are high then low in host
        // order, as Descriptor::serialNumber stores them.
        if (d.dataSize() != 8) return fail();
        uint32_t words[2];
        std::memcpy(words, d.data().data(), 8);
        if (s.processOfSerial) pid = s.processOfSerial(words[0], words[1]);
    } else if (d.type() == DescType::bundleId) {
        if (s.processOfBundle) pid = s.processOfBundle(decodeUTF8(d.data()));
    } else {
        return fail();
    }
    // An uninstalled service and a process that was not found end alike, as coercionFail.
    if (!pid) return fail();
    return Descriptor::processId(*pid);
}

Result fileReferenceToURL(const Descriptor& d) {
    auto path = recordedPath(d);
    if (!path) return fail();
    Coercion::Services s = Coercion::installed();
    // Without a resolver the recorded path is used as it stands. With one, a reference that does
    // not resolve gives fileNotFound, which callers can tell from the coercionFail of a reference
    // whose path cannot be read.
    std::optional<std::string> resolved =
        s.resolveFileReference ? s.resolveFileReference(d.type(), *path) : path;
    if (!resolved) return fail(AEError::fileNotFound);
    return fileURLFor(*resolved);
}

}  // namespace

namespace Coercion {
// Replaces the whole set, so a service left empty in the new value is gone even if it was
// installed before.
void install(Services s) {
    std::lock_guard guard(servicesLock());
    services() = std::move(s);
}
// Returns a copy so that the lock is released before any service is called. A service may then
// coerce descriptors or call install() itself without deadlocking on the mutex, which is not
// recursive.
Services installed() {
    std::lock_guard guard(servicesLock());
    return services();
}
}  // namespace Coercion

// The order of the tests matters: identity and wrapping apply to every storage, then lists, events
// and records are settled, and the rest may assume plain bytes. Each source family returns from
// its own branch, so a later branch never sees it.
Expected<Descriptor> Descriptor::coerced(OSType to) const {
    const OSType from = type_;
    if (to == DescType::wildCard || to == from) return *this;

    // A source that is already a list has returned above, so lists are not nested here. Records,
    // events and the null descriptor are all wrapped as a single item.
    if (to == DescType::list) {
        Descriptor wrapped = list();
        wrapped.append(*this);
        return wrapped;
    }
    // Unwrapping recurses, so {{"5"}} to 'long' passes through both lists and gives 5. An empty
    // list, or one of several items, has no single value and fails.
    if (storage_ == Storage::list) {
        // A list of one item stands for that item.
        if (items_.size() == 1) return items_.front().value.coerced(to);
        return fail();
    }
    if (storage_ == Storage::event) return fail();
    if (storage_ == Storage::record) {
        // Must come before the relabelling below, which would refuse the other text types.
        if (from == DescType::styledText && isTextType(to)) {
            auto utf8 = textAsUTF8(*this);
            if (!utf8) return fail();
            return textOfType(to, *utf8);
        }
        // Only the type code changes; the keys are not checked against the new type. A structured
        // record becomes another structured type only by way of 'reco': 'obj ' to 'rang' fails
        // directly.
        if (to == DescType::record || (from == DescType::record && isStructuredRecordType(to))) {
            Descriptor copy = *this;
            copy.type_ = to;
            return copy;
        }
        return fail();
    }

    // Plain bytes from here on.
    if (isTextType(from)) {
        auto utf8 = textAsUTF8(*this);
        if (!utf8) return fail(AEError::corruptData);
        if (isTextType(to)) return textOfType(to, *utf8);
        if (isNumberType(to)) {
            // The words are matched exactly, in lower case and without trimming. Other text goes
            // on as a number, so "0" and "1" work too.
            if (to == DescType::boolean) {
                if (*utf8 == "true") return Descriptor::boolean(true);
                if (*utf8 == "false") return Descriptor::boolean(false);
            }
            auto number = numberFromText(*utf8);
            if (!number) return fail();
            return numberOfType(to, *number);
        }
        // The length is counted in UTF-8 bytes and not in characters, because a code is four
        // bytes.
        if (isCodeType(to) && utf8->size() == 4) return Descriptor::code(to, fourCC(*utf8));
        // A bare path such as "/a/b" is not taken for a URL. The parse only checks that the text
        // yields a path; the URL is kept as it was written.
        if (to == DescType::fileURL && utf8->starts_with("file://")) {
            if (!filePathFromURLText(*utf8)) return fail();
            return Descriptor::fileURL(*utf8);
        }
        return fail();
    }
    if (isNumberType(from)) {
        auto number = numberOf(*this);
        if (!number) return fail(AEError::corruptData);
        if (isNumberType(to)) return numberOfType(to, *number);
        if (isTextType(to)) return textOfType(to, numberText(*number));
        return fail();
    }
    if (isCodeType(from)) {
        // This check also guarantees that dataAs below returns a value, which is dereferenced
        // without a test.
        if (dataSize() != 4) return fail(AEError::corruptData);
        if (isCodeType(to)) {
            Descriptor copy = *this;
            copy.type_ = to;
            return copy;
        }
        if (isTextType(to)) return textOfType(to, corvane::text(*dataAs<OSType>(*this)));
        return fail();
    }
    if (to == DescType::kernelProcessId) return toKernelProcessId(*this);
    if (isFileReferenceType(from)) {
        if (to == DescType::fileURL) return fileReferenceToURL(*this);
        if (isFileReferenceType(to)) {
            // One kind of reference becomes another by way of its URL, so the new one records the
            // resolved path and not the old recorded one. A failure is passed on with its own
            // error, such as fileNotFound.
            auto url = fileReferenceToURL(*this);
            if (!url) return url;
            auto path = filePathFromURLText(decodeUTF8(url->data()));
            if (!path) return fail();
            return makeFileReference(to, *path);
        }
        return fail();
    }
    if (from == DescType::fileURL) {
        auto url = decodeUTF8(data_);
        auto path = filePathFromURLText(url);
        // The URL must yield a path even when only its text is wanted, so a 'furl' that names no
        // file path does not coerce to text. No resolver is consulted in this branch.
        if (!path) return fail();
        if (isFileReferenceType(to)) return makeFileReference(to, *path);
        if (isTextType(to)) return textOfType(to, url);
        return fail();
    }
    return fail();
}

}  // namespace corvane
