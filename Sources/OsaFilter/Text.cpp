/*
 * Lower-cases and trims UTF-8 text with ICU. LowerKey lowers short ASCII text in its own buffer
 * and hands everything else to lowercased, so both routes give the same key.
 */
#include "OsaFilter/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <climits>

namespace corvane {

std::string lowercased(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // The cap keeps three times the UTF-16 length, plus one, within the int32_t lengths ICU takes.
    // Longer text gives an empty string, as an ICU failure does.
    if (utf8.size() > INT32_MAX / 4) return std::string();

    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this always leaves room for the
    // terminator.
    std::u16string units(utf8.size() + 1, u'\0');
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string();
    units.resize(static_cast<size_t>(length));

    // Full lower-casing can grow a string (İ becomes i and a combining dot).
    std::u16string lower(units.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), units.data(),
                          static_cast<int32_t>(units.size()), "", &status);
    if (U_FAILURE(status)) return std::string();
    lower.resize(static_cast<size_t>(length));

    // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair becomes four for its two
    // units.
    std::string out(lower.size() * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, lower.data(),
                static_cast<int32_t>(lower.size()), &status);
    if (U_FAILURE(status)) return std::string();
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string_view trimmed(std::string_view utf8) {
    if (utf8.size() > INT32_MAX) return utf8;
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // U8_NEXT sets c below zero for malformed bytes; they end the trimming and stay in the
        // result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    // Going back no further than start makes text of nothing but white space an empty view.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

LowerKey::LowerKey(std::string_view utf8) {
    if (utf8.size() <= buffer_.size()) {
        bool ascii = true;
        for (size_t i = 0; i < utf8.size() && ascii; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            ascii = c < 0x80;
            buffer_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        // After a non-ASCII byte the half-filled buffer is never read: inline_ stays false, so
        // view returns heap_.
        if (ascii) {
            size_ = utf8.size();
            inline_ = true;
            return;
        }
    }
    heap_ = lowercased(utf8);
}

}  // namespace corvane
