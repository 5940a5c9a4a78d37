#include "Deskhand/KeyMap.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>
#include <vector>

#include "Deskhand/SyntheticEvent.h"
#include "Deskhand/TextCase.h"

namespace corvane::KeyMap {

namespace {

constexpr std::uint16_t usQ = 12;
constexpr std::uint16_t usEqual = 24;
constexpr std::uint16_t f2 = 120;

// The pieces of `text` between `separator`s, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The single code point `text` consists of, if it is exactly one.
std::optional<UChar32> singleCodePoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    if (c < 0 || static_cast<std::size_t>(offset) != text.size()) return std::nullopt;
    return c;
}

// Every distinct code of `codes`, lowest first: the order in which a layout is searched for a letter.
const std::set<std::uint16_t>& codeOrder() {
    static const std::set<std::uint16_t> order = [] {
        std::set<std::uint16_t> out;
        for (const auto& [name, code] : codes()) out.insert(code);
        return out;
    }();
    return order;
}

std::optional<std::string> loweredCharacter(std::uint16_t code, const KeyLayout& layout) {
    std::optional<std::string> character = layout.character(code);
    if (!character) return std::nullopt;
    return TextCase::lowered(*character);
}

}  // namespace

const std::map<std::string, std::uint64_t, std::less<>>& modifierFlags() {
    static const std::map<std::string, std::uint64_t, std::less<>> table = {
        {"cmd", commandFlag},  {"command", commandFlag}, {"super", commandFlag},
        {"meta", commandFlag}, {"alt", optionFlag},      {"option", optionFlag},
        {"ctrl", controlFlag}, {"control", controlFlag}, {"shift", shiftFlag},
    };
    return table;
}

const std::map<std::string, std::uint16_t, std::less<>>& codes() {
    static const std::map<std::string, std::uint16_t, std::less<>> table = {
        {"a", 0},           {"s", 1},       {"d", 2},
        {"f", 3},           {"h", 4},       {"g", 5},
        {"z", 6},           {"x", 7},       {"c", 8},
        {"v", 9},           {"b", 11},      {"q", 12},
        {"w", 13},          {"e", 14},      {"r", 15},
        {"y", 16},          {"t", 17},      {"1", 18},
        {"2", 19},          {"3", 20},      {"4", 21},
        {"6", 22},          {"5", 23},      {"equal", 24},
        {"9", 25},          {"7", 26},      {"minus", 27},
        {"8", 28},          {"0", 29},      {"bracketright", 30},
        {"o", 31},          {"u", 32},      {"bracketleft", 33},
        {"i", 34},          {"p", 35},      {"Return", 36},
        {"Enter", 36},      {"l", 37},      {"j", 38},
        {"apostrophe", 39}, {"k", 40},      {"semicolon", 41},
        {"backslash", 42},  {"comma", 43},  {"slash", 44},
        {"n", 45},          {"m", 46},      {"period", 47},
        {"Tab", 48},        {"space", 49},  {"grave", 50},
        {"BackSpace", 51},  {"Escape", 53}, {"KP_Enter", 76},
        {"Insert", 114},    {"Home", 115},  {"Page_Up", 116},
        {"Delete", 117},    {"End", 119},   {"Page_Down", 121},
        {"Left", 123},      {"Right", 124}, {"Down", 125},
        {"Up", 126},        {"F1", 122},    {"F2", 120},
        {"F3", 99},         {"F4", 118},    {"F5", 96},
        {"F6", 97},         {"F7", 98},     {"F8", 100},
        {"F9", 101},        {"F10", 109},   {"F11", 103},
        {"F12", 111},       {"F13", 105},   {"F14", 107},
        {"F15", 113},       {"F16", 106},   {"F17", 64},
        {"F18", 79},        {"F19", 80},    {"F20", 90},
    };
    return table;
}

std::variant<std::uint64_t, InputFault> flags(std::optional<std::string_view> modifiers) {
    std::uint64_t combined = 0;
    if (!modifiers) return combined;
    for (std::string_view piece : pieces(*modifiers, '+')) {
        auto found = modifierFlags().find(piece);
        if (found == modifierFlags().end()) return InputFault::badRequest;
        combined |= found->second;
    }
    return combined;
}

std::variant<KeyPress, InputFault> press(std::string_view keys, const KeyLayout& layout) {
    std::vector<std::string_view> parts = pieces(keys, '+');
    if (parts.empty()) return InputFault::badRequest;

    std::string_view key = parts.back();
    std::string modifiers;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) modifiers += '+';
        modifiers += parts[i];
    }
    auto combined = flags(modifiers);
    if (auto* fault = std::get_if<InputFault>(&combined)) return *fault;
    KeyPress result{0, std::get<std::uint64_t>(combined)};

    if (key == "plus") {
        // The US "=" key types "+" with shift; no layout lookup, as the host names the symbol, not a letter.
        result.code = usEqual;
        result.flags |= shiftFlag;
    } else if (auto found = codes().find(key); found != codes().end()) {
        result.code = place(key, found->second, layout);
    } else {
        // An upper-case letter such as "T" stands for shift and its lower-case key.
        if (!singleCodePoint(key)) return InputFault::badRequest;
        std::string lower = TextCase::lowered(key);
        if (lower == key) return InputFault::badRequest;
        auto lowerFound = codes().find(lower);
        if (lowerFound == codes().end()) return InputFault::badRequest;
        result.code = place(lower, lowerFound->second, layout);
        result.flags |= shiftFlag;
    }

    // Control-F2 moves keyboard focus to the menu bar, out of the bot's reach. The platform judges
    // the press as it will post it: its own ways out of the session are refused as well.
    if (logsOut(result.code, result.flags, layout) || locks(result.code, result.flags, layout) ||
        (result.code == f2 && (result.flags & controlFlag) != 0) || layout.refuses(result.code, result.flags))
        return InputFault::refused;
    return result;
}

std::uint16_t place(std::string_view name, std::uint16_t usual, const KeyLayout& layout) {
    std::optional<UChar32> letter = singleCodePoint(name);
    if (!letter || !u_isalpha(*letter)) return usual;
    if (loweredCharacter(usual, layout) == name) return usual;
    for (std::uint16_t code : codeOrder())
        if (loweredCharacter(code, layout) == name) return code;
    return usual;
}

bool logsOut(std::uint16_t code, std::uint64_t flags, const KeyLayout& layout) {
    if ((flags & commandFlag) == 0 || (flags & shiftFlag) == 0) return false;
    return code == usQ || loweredCharacter(code, layout) == "q";
}

bool locks(std::uint16_t code, std::uint64_t flags, const KeyLayout& layout) {
    if ((flags & commandFlag) == 0 || (flags & controlFlag) == 0) return false;
    return code == usQ || loweredCharacter(code, layout) == "q";
}

}  // namespace corvane::KeyMap
