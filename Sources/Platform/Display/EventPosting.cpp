#include "Platform/Display/EventPosting.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/Keysyms.h"
#include "Platform/Display/OwnDevice.h"
#include "Platform/Display/Screens.h"
#include "Platform/Display/Shortcuts.h"
#include "Platform/Display/SystemKeyLayout.h"

namespace corvane {

namespace {

class X11Event : public PlatformEvent {
  public:
    explicit X11Event(PlatformEventDraft draft) : draft(std::move(draft)) {}
    void setUserData(std::int64_t value) override { userData = value; }

    PlatformEventDraft draft;
    std::int64_t userData = 0;
};

constexpr std::chrono::seconds mainScreenRefresh{1};

bool hasXTest(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

bool hasXInput22(Display* display) {
    int opcode = 0, eventBase = 0, errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

// The keys of Linux's modifiers, in the order they go down.
struct ModifierKey {
    std::uint8_t modifier;
    std::uint16_t code;
};
constexpr ModifierKey modifierKeys[4] = {{Shortcuts::control, KeyPositions::controlKey},
                                         {Shortcuts::alt, KeyPositions::optionKey},
                                         {Shortcuts::shift, KeyPositions::shiftKey},
                                         {Shortcuts::super, KeyPositions::commandKey}};

void holdModifiers(Display* display, const KeyPositions::KeyCodeTable& codes, std::uint8_t held, bool down) {
    for (int i = 0; i < 4; ++i) {
        const ModifierKey& key = modifierKeys[down ? i : 3 - i];
        if (!(held & key.modifier)) continue;
        if (KeyCode code = codes[key.code])
            XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }
}

unsigned int buttonOf(int button) {
    return button == 1 ? 3 : 1;
}

bool isText(const PlatformEventDraft& draft) {
    return (draft.type == PlatformEventType::keyDown || draft.type == PlatformEventType::keyUp) &&
           !draft.unicode.empty();
}

// The code points of one typed character, composed where Unicode can compose them, so that a letter
// written with a combining accent goes out as the one accented letter.
std::u32string codePoints(const std::u16string& units) {
    icu::UnicodeString text(units.data(), static_cast<int32_t>(units.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = composed;
    }
    std::u32string out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        out.push_back(static_cast<char32_t>(text.char32At(i)));
    return out;
}

}  // namespace

X11EventPosting::X11EventPosting() : restorerThread_([this] { restorer(); }) {}

X11EventPosting::~X11EventPosting() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        restoreBindings();
    }
    wake_.notify_all();
    restorerThread_.join();
}

std::unique_ptr<PlatformEvent> X11EventPosting::create(const PlatformEventDraft& draft) {
    switch (draft.type) {
        case PlatformEventType::keyDown:
        case PlatformEventType::keyUp:
            if (draft.unicode.empty() && (draft.keyCode >= KeyPositions::KeyCodeTable{}.size() ||
                                          !KeyPositions::position(draft.keyCode)))
                return nullptr;
            break;
        case PlatformEventType::leftMouseDown:
        case PlatformEventType::leftMouseUp:
        case PlatformEventType::rightMouseDown:
        case PlatformEventType::rightMouseUp:
        case PlatformEventType::mouseMoved:
        case PlatformEventType::leftMouseDragged:
        case PlatformEventType::scrollWheel:
            break;
    }
    return std::make_unique<X11Event>(draft);
}

void X11EventPosting::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

bool X11EventPosting::available() {
    std::lock_guard<std::mutex> guard(lock_);
    return ready();
}

bool X11EventPosting::ready() {
    Display* display = own_.display();
    if (!display) return false;
    if (display == ownDisplay_) return true;
    if (!hasXTest(display) || !hasXInput22(display)) {
        own_.drop();
        return false;
    }
    const std::string name(OwnDevice::masterName);
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name.c_str());
    add.send_core = True;
    add.enable = True;
    X11::ErrorTrap trap(display);
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    if (trap.failed()) {
        own_.drop();
        return false;
    }
    // The newest pair of that name is ours; an older one belongs to a connection that is closing.
    int count = 0;
    int pointer = 0, keyboard = 0;
    const std::string pointerName = name + " pointer";
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count)) {
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XIMasterPointer && pointerName == devices[i].name &&
                devices[i].deviceid > pointer) {
                pointer = devices[i].deviceid;
                keyboard = devices[i].attachment;
            }
        XIFreeDeviceInfo(devices);
    }
    if (!pointer || !keyboard || XISetClientPointer(display, None, pointer) != Success) {
        own_.drop();
        return false;
    }
    XSync(display, False);
    ownPointer_ = pointer;
    ownKeyboard_ = keyboard;
    keyCodes_ = KeyPositions::keyCodes(display);
    ownDisplay_ = display;
    mainRead_ = {};
    return true;
}

bool X11EventPosting::readyCore() {
    Display* display = core_.display();
    if (!display) return false;
    if (display == coreDisplay_) return coreKeyboard_ != 0 && !spare_.empty();
    coreDisplay_ = display;
    coreKeyboard_ = 0;
    // XInput 2 requests are refused until the client has said which version it speaks.
    if (!hasXInput22(display)) return false;
    // The server picks a client's pointer at its first core pointer request; until then it names none.
    Window rootReturn = 0, childReturn = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &childReturn, &rx, &ry, &wx, &wy, &mask);
    int pointer = 0;
    XIGetClientPointer(display, None, &pointer);
    if (!pointer) return false;
    int count = 0;
    coreKeyboard_ = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(display, pointer, &count)) {
        if (count == 1) coreKeyboard_ = devices[0].attachment;
        XIFreeDeviceInfo(devices);
    }
    // Key codes no key of the core map uses: they carry typed characters for the moment of a press.
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    spare_.clear();
    bound_.clear();
    lastUse_.clear();
    if (KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode)) {
        for (int code = minCode; code <= maxCode; ++code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
            if (empty) spare_.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }
    return coreKeyboard_ != 0 && !spare_.empty();
}

void X11EventPosting::post(PlatformEvent& event) {
    auto& made = static_cast<X11Event&>(event);
    std::lock_guard<std::mutex> guard(lock_);
    // Marked events go through the helper's own pair; anything else as any other XTest client's.
    const bool own = made.userData == syntheticEventMarker;
    if (own && !ready()) return;
    Display* display = own ? ownDisplay_ : core_.display();
    if (!display) return;
    perform(display, made.draft, own);
    XSync(display, False);
}

void X11EventPosting::perform(Display* display, const PlatformEventDraft& draft, bool own) {
    const std::uint64_t flags = draft.flags.value_or(0);
    switch (draft.type) {
        case PlatformEventType::mouseMoved:
        case PlatformEventType::leftMouseDragged:
            motion(display, draft.point);
            return;
        case PlatformEventType::leftMouseDown:
        case PlatformEventType::rightMouseDown:
            // X has no click count: a double click is two presses within the double-click time,
            // which the planned order of presses already gives.
            modifiers(display, flags, true);
            motion(display, draft.point);
            XTestFakeButtonEvent(display, buttonOf(draft.button), True, CurrentTime);
            return;
        case PlatformEventType::leftMouseUp:
        case PlatformEventType::rightMouseUp:
            motion(display, draft.point);
            XTestFakeButtonEvent(display, buttonOf(draft.button), False, CurrentTime);
            modifiers(display, flags, false);
            return;
        case PlatformEventType::scrollWheel: {
            // One press of the wheel buttons per line: 4 up, 5 down, 6 left, 7 right.
            modifiers(display, flags, true);
            const std::int32_t vertical = draft.wheels[0], horizontal = draft.wheels[1];
            auto clicks = [&](std::int32_t lines, unsigned int positive, unsigned int negative) {
                const unsigned int button = lines > 0 ? positive : negative;
                const long count = std::min<long>(std::labs(static_cast<long>(lines)), maxScrollClicks);
                for (long i = 0; i < count; ++i) {
                    XTestFakeButtonEvent(display, button, True, CurrentTime);
                    XTestFakeButtonEvent(display, button, False, CurrentTime);
                }
            };
            clicks(vertical, 4, 5);
            clicks(horizontal, 6, 7);
            modifiers(display, flags, false);
            return;
        }
        case PlatformEventType::keyDown:
        case PlatformEventType::keyUp: {
            const bool down = draft.type == PlatformEventType::keyDown;
            if (own && down) followFocus();
            if (isText(draft)) {
                type(display, draft.unicode, down);
                return;
            }
            if (display != ownDisplay_ && !keyCodes_[KeyPositions::shiftKey])
                keyCodes_ = KeyPositions::keyCodes(display);
            // The combination as Linux applications know it (cmd+c is Control+C, cmd+Left is Home): all
            // strokes but the last go out whole with the key-down, the last is held until the key-up.
            KeyLayoutSnapshot layout(core_.display(), keyCodes_);
            const std::vector<Shortcuts::Stroke> strokes = Shortcuts::strokes(
                draft.keyCode, flags, [&](std::uint16_t at) { return layout.character(at); });
            auto stroke = [&](const Shortcuts::Stroke& s, bool press) {
                const KeyCode code = s.key && *s.key < keyCodes_.size() ? keyCodes_[*s.key] : 0;
                if (s.key && !code) return;
                if (press) holdModifiers(display, keyCodes_, s.modifiers, true);
                if (code) XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
                if (!press) holdModifiers(display, keyCodes_, s.modifiers, false);
            };
            if (down)
                for (std::size_t i = 0; i + 1 < strokes.size(); ++i) {
                    stroke(strokes[i], true);
                    stroke(strokes[i], false);
                }
            stroke(strokes.back(), down);
            return;
        }
    }
}

void X11EventPosting::modifiers(Display* display, std::uint64_t flags, bool down) {
    if (!flags) return;
    if (display != ownDisplay_ && !keyCodes_[KeyPositions::shiftKey])
        keyCodes_ = KeyPositions::keyCodes(display);
    // cmd+click is Control+click on Linux too: add to the selection, open in a new tab.
    holdModifiers(display, keyCodes_, Shortcuts::modifiers(flags), down);
}

void X11EventPosting::motion(Display* display, Point point) {
    const auto now = std::chrono::steady_clock::now();
    if (now - mainRead_ >= mainScreenRefresh) {
        if (std::optional<X11::MainScreen> main = X11::mainScreen(display)) mainBounds_ = main->bounds;
        mainRead_ = now;
    }
    const double x = mainBounds_.x + point.x, y = mainBounds_.y + point.y;
    if (!(x == x) || !(y == y)) return;
    XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6))),
                         static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6))), CurrentTime);
}

// The pair's keyboard has a focus of its own; typing goes where the user's keyboard focus is, as it
// would for keys typed on the user's own keyboard.
void X11EventPosting::followFocus() {
    if (!readyCore()) return;
    Window focus = None;
    if (XIGetFocus(core_.display(), coreKeyboard_, &focus) != Success) return;
    XISetFocus(ownDisplay_, ownKeyboard_, focus, CurrentTime);
}

std::optional<KeyCode> X11EventPosting::bind(KeySym keysym) {
    if (!readyCore()) return std::nullopt;
    Display* display = core_.display();
    const auto now = std::chrono::steady_clock::now();
    if (auto found = bound_.find(keysym); found != bound_.end()) {
        // Still bound, unless the keyboard map was replaced meanwhile (a new layout).
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display, found->second, 1, &perCode);
        const bool intact = map && perCode > 0 && map[0] == keysym;
        if (map) XFree(map);
        if (intact) {
            lastUse_[found->second] = now;
            return found->second;
        }
        lastUse_.erase(found->second);
        bound_.erase(found);
    }
    // A free spare key code, else the one bound longest ago (never the one held right now).
    std::optional<KeyCode> pick;
    for (KeyCode code : spare_)
        if (!lastUse_.count(code)) {
            pick = code;
            break;
        }
    if (!pick) {
        for (const auto& [code, used] : lastUse_)
            if (code != typingCode_ && (!pick || used < lastUse_[*pick])) pick = code;
        if (!pick) return std::nullopt;
        for (auto it = bound_.begin(); it != bound_.end(); ++it)
            if (it->second == *pick) {
                bound_.erase(it);
                break;
            }
    }
    KeySym both[2] = {keysym, keysym};  // the same with and without shift
    XChangeKeyboardMapping(display, *pick, 2, both, 1);
    // The press goes out on the other connection: the server must have the new binding first.
    XSync(display, False);
    bound_[keysym] = *pick;
    lastUse_[*pick] = now;
    wake_.notify_all();
    return pick;
}

void X11EventPosting::type(Display* display, const std::u16string& units, bool down) {
    if (!down) {
        if (typingCode_) XTestFakeKeyEvent(display, *typingCode_, False, CurrentTime);
        typingCode_.reset();
        return;
    }
    // A character of several code points that do not compose (an emoji sequence) goes out as one
    // press per code point, the last one held until the key-up.
    std::vector<KeyCode> codes;
    for (char32_t c : codePoints(units))
        if (std::optional<KeySym> keysym = Keysyms::forCharacter(c))
            if (std::optional<KeyCode> code = bind(*keysym)) codes.push_back(*code);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
        if (i + 1 < codes.size()) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
    }
    if (!codes.empty()) typingCode_ = codes.back();
}

void X11EventPosting::restoreBindings() {
    Display* display = core_.current();
    if (display && !bound_.empty()) {
        KeySym none[1] = {NoSymbol};
        for (const auto& [keysym, code] : bound_)
            if (code != typingCode_) XChangeKeyboardMapping(display, code, 1, none, 1);
        XSync(display, False);
    }
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (it->second == typingCode_) {
            ++it;
            continue;
        }
        lastUse_.erase(it->second);
        it = bound_.erase(it);
    }
}

void X11EventPosting::restorer() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (lastUse_.empty()) {
            wake_.wait(guard);
            continue;
        }
        auto latest = std::chrono::steady_clock::time_point{};
        for (const auto& [code, used] : lastUse_) latest = std::max(latest, used);
        const auto due = latest + bindingHold;
        if (std::chrono::steady_clock::now() >= due) {
            restoreBindings();
            if (!lastUse_.empty()) wake_.wait_for(guard, bindingHold);  // a key still held
        } else {
            wake_.wait_until(guard, due);
        }
    }
}

}  // namespace corvane
