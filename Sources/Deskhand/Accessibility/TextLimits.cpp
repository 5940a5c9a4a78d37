#include "Deskhand/Accessibility/TextLimits.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace corvane::TextLimits {

namespace {

icu::UnicodeString trimmedUnicode(std::string_view utf8) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    int32_t start = 0, end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

std::string utf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string trimmed(std::string_view utf8) {
    return utf8Of(trimmedUnicode(utf8));
}

std::string cut(std::string_view utf8, size_t characters) {
    const icu::UnicodeString text = trimmedUnicode(utf8);
    // No text of this length can hold more characters than UTF-16 units.
    if (static_cast<size_t>(text.length()) <= characters) return utf8Of(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> boundaries(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without the break rules, whole code points are the nearest thing to characters.
    if (U_FAILURE(status) || !boundaries)
        return utf8Of(icu::UnicodeString(text, 0, text.moveIndex32(0, static_cast<int32_t>(characters))));
    boundaries->setText(text);
    int32_t end = 0;
    for (size_t n = 0; n < characters; ++n) {
        const int32_t next = boundaries->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return utf8Of(icu::UnicodeString(text, 0, end));
}

}  // namespace corvane::TextLimits
