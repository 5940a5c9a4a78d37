#include "Platform/Display/Shortcuts.h"

#include <algorithm>

#include "Deskhand/SyntheticEvent.h"

namespace corvane::Shortcuts {

namespace {

// Virtual key codes (key positions) the table names.
namespace Key {
constexpr std::uint16_t f = 3, h = 4, l = 37, m = 46;
constexpr std::uint16_t bracketRight = 30, bracketLeft = 33;
constexpr std::uint16_t tab = 48, space = 49, grave = 50, backSpace = 51, escape = 53;
constexpr std::uint16_t keypadDelete = 65, keypadMultiply = 67, keypadDivide = 75;
constexpr std::uint16_t home = 115, pageUp = 116, forwardDelete = 117, end = 119, pageDown = 121;
constexpr std::uint16_t left = 123, right = 124, down = 125, up = 126;
constexpr std::uint16_t f1 = 122, f2 = 120, f3 = 99, f4 = 118, f5 = 96, f6 = 97, f7 = 98, f8 = 100, f9 = 101,
                        f10 = 109, f11 = 103, f12 = 111;
}  // namespace Key

constexpr std::uint16_t functionKeys[] = {Key::f1, Key::f2, Key::f3, Key::f4,  Key::f5,  Key::f6,
                                          Key::f7, Key::f8, Key::f9, Key::f10, Key::f11, Key::f12};

constexpr std::uint64_t cmd = commandFlag, opt = optionFlag, ctl = controlFlag;
constexpr std::uint64_t heldFlags = commandFlag | optionFlag | controlFlag;
// Codes searched for the key that types a letter; every position the platform names lies below.
constexpr std::uint16_t codeCount = 128;

// The pressed key, whatever the row.
constexpr int sameKey = -1;
// No key: the stroke is a tap of its modifiers.
constexpr int noKey = -2;

// A key of a row: a position, the pressed key, none, or the key that types a letter in the layout.
struct Target {
    int key;
    char letter;  // set for a letter; `key` is then its US position
    std::uint8_t modifiers;
};
constexpr Target same(std::uint8_t modifiers) {
    return {sameKey, 0, modifiers};
}
constexpr Target at(std::uint16_t key, std::uint8_t modifiers) {
    return {key, 0, modifiers};
}
constexpr Target letter(char c, std::uint16_t usual, std::uint8_t modifiers) {
    return {usual, c, modifiers};
}
constexpr Target tap(std::uint8_t modifiers) {
    return {noKey, 0, modifiers};
}

// How a row treats the Mac's shift: carried over onto every stroke (selection moves keep selecting),
// or part of the combination, so the row matches only with it, or only without it.
enum class Shift { carried, with, without };

struct Row {
    std::uint16_t key;   // a position, or the US position of `letter`
    char letter;         // set: the row matches the key that types this letter in the layout
    std::uint64_t held;  // command, option and control exactly as the Mac combination holds them
    Shift shift;
    std::vector<Target> to;
};

// Mac combinations whose Linux meaning is more than command → Control, option → Alt; one reason each.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // cmd+arrows move to the ends of the line and of the text; Linux has keys of their own for it.
        {Key::left, 0, cmd, Shift::carried, {at(Key::home, 0)}},
        {Key::right, 0, cmd, Shift::carried, {at(Key::end, 0)}},
        {Key::up, 0, cmd, Shift::carried, {at(Key::home, control)}},
        {Key::down, 0, cmd, Shift::carried, {at(Key::end, control)}},
        // option+arrows move by words and paragraphs, which Linux puts on Control.
        {Key::left, 0, opt, Shift::carried, {same(control)}},
        {Key::right, 0, opt, Shift::carried, {same(control)}},
        {Key::up, 0, opt, Shift::carried, {same(control)}},
        {Key::down, 0, opt, Shift::carried, {same(control)}},
        // option+BackSpace and option+Delete delete a word; so do Linux's Control ones.
        {Key::backSpace, 0, opt, Shift::without, {same(control)}},
        {Key::forwardDelete, 0, opt, Shift::without, {same(control)}},
        // cmd+BackSpace and cmd+Delete delete to the line's start and end: no one Linux key does that in
        // every toolkit, selecting to there and deleting does.
        {Key::backSpace, 0, cmd, Shift::without, {at(Key::home, shift), same(0)}},
        {Key::forwardDelete, 0, cmd, Shift::without, {at(Key::end, shift), same(0)}},
        // cmd+option+arrows and cmd+shift+brackets go to the previous and next tab: Control+Page keys.
        {Key::left, 0, cmd | opt, Shift::without, {at(Key::pageUp, control)}},
        {Key::right, 0, cmd | opt, Shift::without, {at(Key::pageDown, control)}},
        {Key::bracketLeft, 0, cmd, Shift::with, {at(Key::pageUp, control)}},
        {Key::bracketRight, 0, cmd, Shift::with, {at(Key::pageDown, control)}},
        // cmd+tab and cmd+` switch applications and windows: the window managers' Alt ones.
        {Key::tab, 0, cmd, Shift::carried, {same(alt)}},
        {Key::grave, 0, cmd, Shift::carried, {same(alt)}},
        // cmd+space opens the search that starts applications: Super opens the desktop's.
        {Key::space, 0, cmd, Shift::without, {tap(super)}},
        // cmd+h hides and cmd+m minimises the window; Linux has no hiding, and Control+M is Return in a
        // terminal: the desktop's minimise, Super+H.
        {Key::h, 'h', cmd, Shift::without, {letter('h', Key::h, super)}},
        {Key::m, 'm', cmd, Shift::without, {letter('h', Key::h, super)}},
        // cmd+control+f is full screen: F11 on Linux.
        {Key::f, 'f', cmd | ctl, Shift::without, {at(Key::f11, 0)}},
    };
    return table;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the key at `code` types the letter: by the layout when it can say, else by US position.
bool typesLetter(std::uint16_t code, char wanted, std::uint16_t usual, const Character& character) {
    const std::optional<std::string> typed = character ? character(code) : std::nullopt;
    if (!typed) return code == usual;
    return typed->size() == 1 && lowerAscii((*typed)[0]) == wanted;
}

// The key that types the letter in the layout; its US position when no key does.
std::uint16_t keyTyping(char wanted, std::uint16_t usual, const Character& character) {
    if (typesLetter(usual, wanted, usual, character)) return usual;
    if (character)
        for (std::uint16_t code = 0; code < codeCount; ++code) {
            const std::optional<std::string> typed = character(code);
            if (typed && typed->size() == 1 && lowerAscii((*typed)[0]) == wanted) return code;
        }
    return usual;
}

bool matches(const Row& row, std::uint16_t code, std::uint64_t flags, const Character& character) {
    if ((flags & heldFlags) != row.held) return false;
    const bool shifted = (flags & shiftFlag) != 0;
    if (row.shift == Shift::with && !shifted) return false;
    if (row.shift == Shift::without && shifted) return false;
    return row.letter ? typesLetter(code, row.letter, row.key, character) : code == row.key;
}

bool isFunctionKey(std::uint16_t key) {
    return std::find(std::begin(functionKeys), std::end(functionKeys), key) != std::end(functionKeys);
}

}  // namespace

std::uint8_t modifiers(std::uint64_t flags) {
    std::uint8_t out = 0;
    if (flags & (commandFlag | controlFlag)) out |= control;
    if (flags & optionFlag) out |= alt;
    if (flags & shiftFlag) out |= shift;
    return out;
}

std::vector<Stroke> strokes(std::uint16_t code, std::uint64_t flags, const Character& character) {
    for (const Row& row : rows()) {
        if (!matches(row, code, flags, character)) continue;
        const std::uint8_t carried = row.shift == Shift::carried && (flags & shiftFlag) ? shift : 0;
        std::vector<Stroke> out;
        for (const Target& target : row.to) {
            Stroke stroke{std::nullopt, static_cast<std::uint8_t>(target.modifiers | carried)};
            if (target.key == sameKey)
                stroke.key = code;
            else if (target.letter)
                stroke.key = keyTyping(target.letter, static_cast<std::uint16_t>(target.key), character);
            else if (target.key != noKey)
                stroke.key = static_cast<std::uint16_t>(target.key);
            out.push_back(stroke);
        }
        return out;
    }
    return {Stroke{code, modifiers(flags)}};
}

bool refused(const Stroke& stroke, const Character& character) {
    const std::uint8_t held = stroke.modifiers;
    // Super belongs to the desktop shell: alone it opens the overview or the launcher, whose search
    // offers log-out and power-off; with keys it locks (Super+L), opens the system menu (GNOME's
    // Super+S) and more. The only Super stroke the table makes itself, Super+H, minimises.
    if (held & super)
        return !(held == super && stroke.key && typesLetter(*stroke.key, 'h', Key::h, character));
    // Alt alone shows and focuses the menu bar in some applications.
    if (!stroke.key) return (held & alt) != 0;
    const std::uint16_t key = *stroke.key;
    if ((held & control) && (held & alt)) {
        switch (key) {
            case Key::backSpace:       // ends the X server where zapping is on
            case Key::forwardDelete:   // log-out (GNOME, KDE, Cinnamon) or lock (Xfce)
            case Key::keypadDelete:    // the same on the keypad
            case Key::end:             // shut-down dialog (Cinnamon)
            case Key::pageUp:          // with shift, restarts without asking (KDE)
            case Key::pageDown:        // with shift, shuts down without asking (KDE)
            case Key::tab:             // focus to the top bar and its system menu (GNOME)
            case Key::escape:          // the same, directly (GNOME); kill a window by click (KDE)
            case Key::keypadDivide:    // breaks every grab, a screen locker's too
            case Key::keypadMultiply:  // the same, and kills the grabbing client
                return true;
            default:
                break;
        }
        if (isFunctionKey(key)) return true;  // switches to a virtual terminal
        if (typesLetter(key, 'l', Key::l, character) || key == Key::l) return true;  // locks the screen
    }
    // Control+Escape opens the desktop's menu with its log-out (Xfce) or the launcher.
    if ((held & control) && key == Key::escape) return true;
    // Alt+F1 the applications menu, Alt+F2 the run-a-command prompt, Alt+F3 the window menu or the
    // application finder, Alt+space the window menu: the desktop's and the window manager's own menus.
    if ((held & alt) && (key == Key::f1 || key == Key::f2 || key == Key::f3 || key == Key::space))
        return true;
    // F10 moves keyboard focus to the menu bar (GTK); shift+F10 opens the context menu, as a right
    // click would.
    return key == Key::f10 && held == 0;
}

bool refused(std::uint16_t code, std::uint64_t flags, const Character& character) {
    for (const Stroke& stroke : strokes(code, flags, character))
        if (refused(stroke, character)) return true;
    return false;
}

}  // namespace corvane::Shortcuts
