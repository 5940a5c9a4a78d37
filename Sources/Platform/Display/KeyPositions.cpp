#include "Platform/Display/KeyPositions.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane::KeyPositions {

namespace {

const std::vector<Position>& table() {
    // Virtual code, XKB key name, evdev key code (+8 is the X key code under evdev key codes).
    static const std::vector<Position> positions = [] {
        std::vector<Position> rows = {
            {0, "AC01", 30 + 8},    {1, "AC02", 31 + 8},    {2, "AC03", 32 + 8},    {3, "AC04", 33 + 8},
            {4, "AC06", 35 + 8},    {5, "AC05", 34 + 8},    {6, "AB01", 44 + 8},    {7, "AB02", 45 + 8},
            {8, "AB03", 46 + 8},    {9, "AB04", 47 + 8},    {10, "LSGT", 86 + 8},   {11, "AB05", 48 + 8},
            {12, "AD01", 16 + 8},   {13, "AD02", 17 + 8},   {14, "AD03", 18 + 8},   {15, "AD04", 19 + 8},
            {16, "AD06", 21 + 8},   {17, "AD05", 20 + 8},   {18, "AE01", 2 + 8},    {19, "AE02", 3 + 8},
            {20, "AE03", 4 + 8},    {21, "AE04", 5 + 8},    {22, "AE06", 7 + 8},    {23, "AE05", 6 + 8},
            {24, "AE12", 13 + 8},   {25, "AE09", 10 + 8},   {26, "AE07", 8 + 8},    {27, "AE11", 12 + 8},
            {28, "AE08", 9 + 8},    {29, "AE10", 11 + 8},   {30, "AD12", 27 + 8},   {31, "AD09", 24 + 8},
            {32, "AD07", 22 + 8},   {33, "AD11", 26 + 8},   {34, "AD08", 23 + 8},   {35, "AD10", 25 + 8},
            {36, "RTRN", 28 + 8},   {37, "AC09", 38 + 8},   {38, "AC07", 36 + 8},   {39, "AC11", 40 + 8},
            {40, "AC08", 37 + 8},   {41, "AC10", 39 + 8},   {42, "BKSL", 43 + 8},   {43, "AB08", 51 + 8},
            {44, "AB10", 53 + 8},   {45, "AB06", 49 + 8},   {46, "AB07", 50 + 8},   {47, "AB09", 52 + 8},
            {48, "TAB", 15 + 8},    {49, "SPCE", 57 + 8},   {50, "TLDE", 41 + 8},   {51, "BKSP", 14 + 8},
            {53, "ESC", 1 + 8},     {54, "RWIN", 126 + 8},  {55, "LWIN", 125 + 8},  {56, "LFSH", 42 + 8},
            {57, "CAPS", 58 + 8},   {58, "LALT", 56 + 8},   {59, "LCTL", 29 + 8},   {60, "RTSH", 54 + 8},
            {61, "RALT", 100 + 8},  {62, "RCTL", 97 + 8},   {65, "KPDL", 83 + 8},   {67, "KPMU", 55 + 8},
            {69, "KPAD", 78 + 8},   {71, "NMLK", 69 + 8},   {75, "KPDV", 98 + 8},   {76, "KPEN", 96 + 8},
            {78, "KPSU", 74 + 8},   {81, "KPEQ", 117 + 8},  {82, "KP0", 82 + 8},    {83, "KP1", 79 + 8},
            {84, "KP2", 80 + 8},    {85, "KP3", 81 + 8},    {86, "KP4", 75 + 8},    {87, "KP5", 76 + 8},
            {88, "KP6", 77 + 8},    {89, "KP7", 71 + 8},    {91, "KP8", 72 + 8},    {92, "KP9", 73 + 8},
            {96, "FK05", 63 + 8},   {97, "FK06", 64 + 8},   {98, "FK07", 65 + 8},   {99, "FK03", 61 + 8},
            {100, "FK08", 66 + 8},  {101, "FK09", 67 + 8},  {103, "FK11", 87 + 8},  {105, "FK13", 183 + 8},
            {107, "FK14", 184 + 8}, {109, "FK10", 68 + 8},  {111, "FK12", 88 + 8},  {113, "FK15", 185 + 8},
            {114, "INS", 110 + 8},  {115, "HOME", 102 + 8}, {116, "PGUP", 104 + 8}, {117, "DELE", 111 + 8},
            {118, "FK04", 62 + 8},  {119, "END", 107 + 8},  {120, "FK02", 60 + 8},  {121, "PGDN", 109 + 8},
            {122, "FK01", 59 + 8},  {123, "LEFT", 105 + 8}, {124, "RGHT", 106 + 8}, {125, "DOWN", 108 + 8},
            {126, "UP", 103 + 8},   {106, "FK16", 186 + 8}, {64, "FK17", 187 + 8},  {79, "FK18", 188 + 8},
            {80, "FK19", 189 + 8},  {90, "FK20", 190 + 8},
        };
        std::sort(rows.begin(), rows.end(),
                  [](const Position& a, const Position& b) { return a.code < b.code; });
        return rows;
    }();
    return positions;
}

bool sameName(const char (&xkbName)[XkbKeyNameLength], std::string_view name) {
    std::size_t length = strnlen(xkbName, XkbKeyNameLength);
    return std::string_view(xkbName, length) == name;
}

}  // namespace

std::optional<Position> position(std::uint16_t code) {
    const auto& rows = table();
    auto found =
        std::lower_bound(rows.begin(), rows.end(), code,
                         [](const Position& row, std::uint16_t wanted) { return row.code < wanted; });
    if (found == rows.end() || found->code != code) return std::nullopt;
    return *found;
}

KeyCodeTable keyCodes(Display* display) {
    KeyCodeTable out{};
    XkbDescPtr desc = display ? XkbAllocKeyboard() : nullptr;
    const bool named = desc && XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success &&
                       desc->names && desc->names->keys;
    for (const Position& place : table()) {
        if (place.code >= out.size()) continue;
        if (!named) {
            out[place.code] = place.evdevKeyCode;
            continue;
        }
        std::string_view wanted = place.name;
        // An alias names the position under another name ("LWIN" is often an alias of "LMTA").
        for (int i = 0; desc->names->key_aliases && i < desc->names->num_key_aliases; ++i)
            if (sameName(desc->names->key_aliases[i].alias, wanted)) {
                const char* real = desc->names->key_aliases[i].real;
                wanted = std::string_view(real, strnlen(real, XkbKeyNameLength));
                break;
            }
        for (int key = desc->min_key_code; key <= desc->max_key_code; ++key)
            if (sameName(desc->names->keys[key].name, wanted)) {
                out[place.code] = static_cast<KeyCode>(key);
                break;
            }
    }
    if (desc) XkbFreeKeyboard(desc, 0, True);
    return out;
}

}  // namespace corvane::KeyPositions
