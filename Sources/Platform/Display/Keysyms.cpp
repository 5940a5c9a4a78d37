#include "Platform/Display/Keysyms.h"

#include <X11/keysym.h>

namespace corvane::Keysyms {

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

bool typeable(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

std::optional<KeySym> forCharacter(char32_t c) {
    switch (c) {
        case U'\t':
            return XK_Tab;
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\b':
            return XK_BackSpace;
        case U'\x1b':
            return XK_Escape;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || !typeable(c)) return std::nullopt;
    if (c < 0x100) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 + c);
}

std::optional<std::string> character(KeySym keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return utf8(static_cast<char32_t>(keysym));
    if (keysym >= 0x01000000 + 0x20 && keysym <= 0x0110FFFF) {
        auto c = static_cast<char32_t>(keysym - 0x01000000);
        if ((c >= 0x7F && c < 0xA0) || !typeable(c)) return std::nullopt;
        return utf8(c);
    }
    return std::nullopt;
}

}  // namespace corvane::Keysyms
