#include "OsaFilter/Text.h"

#include <unicode/ustring.h>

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
    if (utf8.size() > INT32_MAX / 4) return std::string();

    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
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

    std::string out(lower.size() * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, lower.data(),
                static_cast<int32_t>(lower.size()), &status);
    if (U_FAILURE(status)) return std::string();
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace corvane
