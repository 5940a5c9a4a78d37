#include "Platform/Display/EventPosting.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/InputLedger.h"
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
// The layout is read again after this long, so a layout chosen meanwhile is typed with.
constexpr std::chrono::seconds layoutRefresh{1};

bool hasXTest(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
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

// Every press goes through `press`, which enters it in the ledger first.
template <typename Press>
void holdModifiers(const KeyPositions::KeyCodeTable& codes, std::uint8_t held, bool down, Press&& press) {
    for (int i = 0; i < 4; ++i) {
        const ModifierKey& key = modifierKeys[down ? i : 3 - i];
        if (!(held & key.modifier)) continue;
        if (KeyCode code = codes[key.code]) press(code, down);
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

bool windowExists(Display* display, Window window) {
    XWindowAttributes attributes;
    X11::ErrorTrap trap(display);
    const Status got = XGetWindowAttributes(display, window, &attributes);
    return !trap.failed() && got != 0;
}

// Earlier versions posted through a master pair of their own, which the server keeps after the
// connection that made it is gone; whatever is left of one goes now, its devices handed back to the
// core pair.
void removeOldPairs(Display* display) {
    int opcode = 0, eventBase = 0, errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) return;
    const std::string pointerName = std::string(OwnDevice::masterName) + " pointer";
    std::vector<int> leftovers;
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count)) {
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XIMasterPointer && devices[i].name && pointerName == devices[i].name)
                leftovers.push_back(devices[i].deviceid);
        XIFreeDeviceInfo(devices);
    }
    for (int device : leftovers) {
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = device;
        remove.return_mode = XIAttachToMaster;
        remove.return_pointer = OwnDevice::corePointer;
        remove.return_keyboard = OwnDevice::coreKeyboard;
        X11::ErrorTrap trap(display);
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        trap.failed();
    }
}

// The keysyms of one key code in the core map.
std::vector<KeySym> keysymsOf(Display* display, KeyCode code) {
    int perCode = 0;
    std::vector<KeySym> out;
    if (KeySym* map = XGetKeyboardMapping(display, code, 1, &perCode)) {
        out.assign(map, map + std::max(perCode, 0));
        XFree(map);
    }
    return out;
}

bool empty(const std::vector<KeySym>& keysyms) {
    return std::all_of(keysyms.begin(), keysyms.end(), [](KeySym k) { return k == NoSymbol; });
}

// What a spare code bound to a typed character looks like: one character's keysym on both levels.
bool boundByUs(const std::vector<KeySym>& keysyms) {
    if (keysyms.size() < 2 || keysyms[0] != keysyms[1] || !Keysyms::character(keysyms[0])) return false;
    for (std::size_t i = 2; i < keysyms.size(); ++i)
        if (keysyms[i] != NoSymbol && keysyms[i] != keysyms[0]) return false;
    return true;
}

void setKeysym(Display* display, KeyCode code, KeySym keysym) {
    KeySym both[2] = {keysym, keysym};  // the same with and without shift
    XChangeKeyboardMapping(display, code, keysym == NoSymbol ? 1 : 2, both, 1);
}

}  // namespace

X11EventPosting::X11EventPosting() : restorerThread_([this] { restorer(); }) {}

X11EventPosting::~X11EventPosting() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    restorerThread_.join();
    leave();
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

void X11EventPosting::leave() {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;  // a job still running posts nothing more
    wake_.notify_all();
    Display* display = connection_.current();
    if (!display || display != ownDisplay_) return;
    // The last characters typed may not have been read yet: their codes keep them for the hold.
    auto latest = std::chrono::steady_clock::time_point{};
    for (const auto& [code, binding] : bound_) latest = std::max(latest, binding.lastUse);
    std::this_thread::sleep_until(latest + bindingHold);
    unbind(display, true);
    giveUpClaims(display);
    XSync(display, False);
}

bool X11EventPosting::ready() {
    Display* display = connection_.display();
    if (!display) return false;
    if (display == ownDisplay_) return true;
    if (!hasXTest(display)) {
        connection_.drop();
        return false;
    }
    ownDisplay_ = display;
    claimant_ = None;
    spare_.clear();
    bound_.clear();
    layout_.clear();
    layoutRead_ = {};
    removeOldPairs(display);
    claimSpareCodes(display);
    keyCodes_ = KeyPositions::keyCodes(display);
    rootWidth_ = DisplayWidth(display, DefaultScreen(display));
    rootHeight_ = DisplayHeight(display, DefaultScreen(display));
    mainRead_ = {};
    return true;
}

// Under a server grab, so that two helpers starting together never claim one code: claims of
// helpers whose window is gone are dropped and their codes put back to no keysym, then every code
// without keysyms that no running helper claims becomes ours.
void X11EventPosting::claimSpareCodes(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom property = XInternAtom(display, claimsProperty, False);
    claimant_ = XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XGrabServer(display);
    std::vector<long> claims;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 8192, False, XA_INTEGER, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            claims.assign(values, values + (count & ~1UL));
        }
        XFree(data);
    }
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    std::vector<long> kept;
    std::set<long> taken;
    for (std::size_t i = 0; i + 1 < claims.size(); i += 2) {
        const auto owner = static_cast<Window>(claims[i]);
        const long code = claims[i + 1];
        if (code < minCode || code > maxCode) continue;
        if (owner != claimant_ && windowExists(display, owner)) {
            kept.insert(kept.end(), {claims[i], code});
            taken.insert(code);
        } else if (boundByUs(keysymsOf(display, static_cast<KeyCode>(code)))) {
            setKeysym(display, static_cast<KeyCode>(code), NoSymbol);
        }
    }
    int perCode = 0;
    if (KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode)) {
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* row = map + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
            if (taken.count(code) || !std::all_of(row, row + perCode, [](KeySym k) { return k == NoSymbol; }))
                continue;
            spare_.push_back(static_cast<KeyCode>(code));
            kept.insert(kept.end(), {static_cast<long>(claimant_), code});
        }
        XFree(map);
    }
    if (kept.empty())
        XDeleteProperty(display, root, property);
    else
        XChangeProperty(display, root, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    XUngrabServer(display);
    XSync(display, False);
}

void X11EventPosting::giveUpClaims(Display* display) {
    if (claimant_ == None) return;
    const Window root = DefaultRootWindow(display);
    const Atom property = XInternAtom(display, claimsProperty, False);
    XGrabServer(display);
    std::vector<long> kept;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 8192, False, XA_INTEGER, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i + 1 < count; i += 2)
                if (static_cast<Window>(values[i]) != claimant_) kept.insert(kept.end(), {values[i], values[i + 1]});
        }
        XFree(data);
    }
    if (kept.empty())
        XDeleteProperty(display, root, property);
    else
        XChangeProperty(display, root, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    XUngrabServer(display);
    XDestroyWindow(display, claimant_);
    claimant_ = None;
    spare_.clear();
}

// The keysyms the layout types in the group in use, each with the key and the fewest modifiers that
// reach it; only Shift and the level-three modifier are ever pressed for a character.
void X11EventPosting::readLayout(Display* display) {
    layout_.clear();
    modifierKeys_.clear();
    lockedMods_ = 0;
    layoutRead_ = std::chrono::steady_clock::now();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
    lockedMods_ = static_cast<unsigned int>(state.locked_mods | state.latched_mods);
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int row = 0; row < 8; ++row)
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
                if (!code || code < xkb->min_key_code || code > xkb->max_key_code || !XkbKeyNumGroups(xkb, code))
                    continue;
                const KeySym keysym = XkbKeySymEntry(xkb, code, 0, 0);
                const unsigned int mask = 1u << row;
                if ((row == ShiftMapIndex && !modifierKeys_.count(mask)) ||
                    (keysym == XK_ISO_Level3_Shift && !modifierKeys_.count(mask)))
                    modifierKeys_[mask] = code;
            }
        XFreeModifiermap(map);
    }
    unsigned int pressable = 0;
    for (const auto& [mask, code] : modifierKeys_) pressable |= mask;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(xkb, code);
        if (!groups) continue;
        const int group = state.group < groups ? state.group : state.group % groups;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
        // A locked modifier (Caps Lock) would move the key to another level than the one pressed for.
        if (type->mods.mask & lockedMods_) continue;
        for (int level = 0; level < type->num_levels; ++level) {
            const KeySym keysym = XkbKeySymEntry(xkb, code, level, group);
            if (keysym == NoSymbol) continue;
            std::optional<unsigned int> mods;
            if (level == 0) mods = 0;
            for (int i = 0; level > 0 && i < type->map_count; ++i) {
                const XkbKTMapEntryRec& entry = type->map[i];
                if (!entry.active || entry.level != level || (entry.mods.mask & ~pressable)) continue;
                if (!mods || std::popcount(entry.mods.mask) < std::popcount(*mods)) mods = entry.mods.mask;
            }
            if (!mods) continue;
            auto found = layout_.find(keysym);
            if (found == layout_.end() || std::popcount(*mods) < std::popcount(found->second.mods))
                layout_[keysym] = {static_cast<KeyCode>(code), *mods};
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

void X11EventPosting::post(PlatformEvent& event) {
    auto& made = static_cast<X11Event&>(event);
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || !ready()) return;
    // Marked events are the helper's own and go in the ledger; anything else counts as anyone's.
    perform(ownDisplay_, made.draft, made.userData == syntheticEventMarker);
    XSync(ownDisplay_, False);
}

void X11EventPosting::perform(Display* display, const PlatformEventDraft& draft, bool own) {
    recording_ = own;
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
            fakeButton(display, buttonOf(draft.button), true);
            return;
        case PlatformEventType::leftMouseUp:
        case PlatformEventType::rightMouseUp:
            motion(display, draft.point);
            fakeButton(display, buttonOf(draft.button), false);
            modifiers(display, flags, false);
            return;
        case PlatformEventType::scrollWheel: {
            // One press of the wheel buttons per line: 4 up, 5 down, 6 left, 7 right. It goes where
            // the pointer is.
            modifiers(display, flags, true);
            const std::int32_t vertical = draft.wheels[0], horizontal = draft.wheels[1];
            auto clicks = [&](std::int32_t lines, unsigned int positive, unsigned int negative) {
                const unsigned int button = lines > 0 ? positive : negative;
                const long count = std::min<long>(std::labs(static_cast<long>(lines)), maxScrollClicks);
                for (long i = 0; i < count; ++i) {
                    fakeButton(display, button, true);
                    fakeButton(display, button, false);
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
            if (isText(draft)) {
                type(display, draft.unicode, down);
                return;
            }
            // The combination as Linux applications know it (cmd+c is Control+C, cmd+Left is Home): all
            // strokes but the last go out whole with the key-down, the last is held until the key-up.
            KeyLayoutSnapshot layout(display, keyCodes_);
            const std::vector<Shortcuts::Stroke> strokes = Shortcuts::strokes(
                draft.keyCode, flags, [&](std::uint16_t at) { return layout.character(at); });
            if (strokes.empty()) return;
            auto stroke = [&](const Shortcuts::Stroke& s, bool press) {
                const KeyCode code = s.key && *s.key < keyCodes_.size() ? keyCodes_[*s.key] : 0;
                if (s.key && !code) return;
                auto fake = [&](KeyCode key, bool keyDown) { fakeKey(display, key, keyDown); };
                if (press) holdModifiers(keyCodes_, s.modifiers, true, fake);
                if (code) fakeKey(display, code, press);
                if (!press) holdModifiers(keyCodes_, s.modifiers, false, fake);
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
    holdModifiers(keyCodes_, Shortcuts::modifiers(flags), down,
                  [&](KeyCode key, bool keyDown) { fakeKey(display, key, keyDown); });
}

void X11EventPosting::motion(Display* display, Point point) {
    const auto now = std::chrono::steady_clock::now();
    if (now - mainRead_ >= mainScreenRefresh) {
        if (std::optional<X11::MainScreen> main = X11::mainScreen(display)) mainBounds_ = main->bounds;
        mainRead_ = now;
    }
    const double x = mainBounds_.x + point.x, y = mainBounds_.y + point.y;
    if (!(x == x) || !(y == y)) return;
    const int rootX = static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6)));
    const int rootY = static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
    // The server keeps the pointer on the screen; the ledger is told where it will really stand.
    if (recording_)
        InputLedger::shared().posted(
            InputLedger::Kind::motion, 0,
            InputLedger::Point{std::clamp(rootX, 0, std::max(rootWidth_ - 1, 0)),
                               std::clamp(rootY, 0, std::max(rootHeight_ - 1, 0))});
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
}

// Every press goes in the ledger before it is sent, so the tap never hears it first.
void X11EventPosting::fakeKey(Display* display, KeyCode code, bool down) {
    if (recording_ && down) InputLedger::shared().posted(InputLedger::Kind::key, code);
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}

void X11EventPosting::fakeButton(Display* display, unsigned int button, bool down) {
    if (recording_ && down) InputLedger::shared().posted(InputLedger::Kind::button, static_cast<int>(button));
    XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
}

std::optional<X11EventPosting::Stroke> X11EventPosting::onLayout(char32_t c, KeySym keysym) {
    if (auto found = layout_.find(keysym); found != layout_.end()) return found->second;
    // The layout may name the character by an older keysym of its own (EuroSign for €).
    const xkb_keysym_t legacy = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    if (legacy != XKB_KEY_NoSymbol)
        if (auto found = layout_.find(legacy); found != layout_.end()) return found->second;
    return std::nullopt;
}

// A spare code for `keysym`: the one bound to it already, else a free one, else one whose binding
// has been left alone for the hold time. While none is, it waits: rebinding sooner could make a
// client read the earlier character as this one.
std::optional<KeyCode> X11EventPosting::bind(KeySym keysym) {
    Display* display = ownDisplay_;
    while (!stopping_ && !spare_.empty()) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = bound_.begin(); it != bound_.end(); ++it) {
            if (it->second.keysym != keysym) continue;
            // Still bound, unless the keyboard map was replaced meanwhile (a new layout).
            const std::vector<KeySym> current = keysymsOf(display, it->first);
            if (!current.empty() && current[0] == keysym) {
                it->second.lastUse = now;
                return it->first;
            }
            if (!empty(current)) std::erase(spare_, it->first);
            bound_.erase(it);
            break;
        }
        std::optional<KeyCode> pick;
        auto soonest = std::chrono::steady_clock::time_point::max();
        for (KeyCode code : spare_) {
            auto found = bound_.find(code);
            if (found == bound_.end()) {
                pick = code;
                break;
            }
            const auto free = found->second.lastUse + bindingHold;
            if (free <= now && (!pick || found->second.lastUse < bound_[*pick].lastUse)) pick = code;
            soonest = std::min(soonest, free);
        }
        if (!pick) {
            std::this_thread::sleep_until(soonest);
            continue;
        }
        // A code a new layout has given a key of its own is not spare any more.
        if (!bound_.count(*pick) && !empty(keysymsOf(display, *pick))) {
            std::erase(spare_, *pick);
            continue;
        }
        // The client may still be reading keys typed with the code's earlier character.
        if (bound_.count(*pick) && unread_) catchUp(display);
        setKeysym(display, *pick, keysym);
        XSync(display, False);
        bound_[*pick] = {keysym, now};
        wake_.notify_all();
        return pick;
    }
    return std::nullopt;
}

// Waits until the client with the keyboard focus has read every key sent to it so far. A client
// reads its events in order and answers a window manager's ping (_NET_WM_PING) when it reads it, so
// its answer means the keys before it were read, and looked up in the keyboard map as it was then.
// Toolkits read far behind a fast typist, and look a key up in the map of the moment they read it, so
// the hold alone cannot know when a code is free. A client that answers no pings is left to the hold;
// one that takes too long is not waited for further.
void X11EventPosting::catchUp(Display* display) {
    unread_ = false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return;
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // The focus may rest on a window inside the application's top-level one, which names the protocols.
    Window target = None;
    for (Window at = focus; at != None && at != root && target == None;) {
        Atom* names = nullptr;
        int count = 0;
        if (XGetWMProtocols(display, at, &names, &count)) {
            for (int i = 0; i < count; ++i)
                if (names[i] == ping) target = at;
            XFree(names);
        }
        Window rootOf = None, parent = None, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, at, &rootOf, &parent, &children, &childCount)) break;
        if (children) XFree(children);
        at = parent;
    }
    if (target == None) return;
    // The answer goes to the root window, to whoever hears its children's changes.
    XWindowAttributes rootAttributes{};
    if (!XGetWindowAttributes(display, root, &rootAttributes)) return;
    XSelectInput(display, root, rootAttributes.your_event_mask | SubstructureNotifyMask);
    const long stamp = ++pings_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;  // echoed in the answer
    event.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + catchUpLimit;
    bool answered = false;
    while (!answered) {
        while (!answered && XPending(display)) {
            XEvent got;
            XNextEvent(display, &got);
            answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                       got.xclient.format == 32 && static_cast<Atom>(got.xclient.data.l[0]) == ping &&
                       got.xclient.data.l[1] == stamp;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 10)));
    }
    XSelectInput(display, root, rootAttributes.your_event_mask);
    XSync(display, False);
    // Nothing else on this connection waits for events: what the root window told meanwhile goes.
    while (XPending(display)) {
        XEvent dropped;
        XNextEvent(display, &dropped);
    }
}

// A character goes out whole at its key-down, pressed and released: nothing stays held between
// two events, so requests posting at the same time cannot release each other's keys.
void X11EventPosting::type(Display* display, const std::u16string& units, bool down) {
    if (!down) return;
    if (std::chrono::steady_clock::now() - layoutRead_ >= layoutRefresh) readLayout(display);
    for (char32_t c : codePoints(units)) {
        const std::optional<KeySym> keysym = Keysyms::forCharacter(c);
        if (!keysym) continue;
        if (const std::optional<Stroke> stroke = onLayout(c, *keysym)) {
            std::vector<KeyCode> held;
            for (const auto& [mask, code] : modifierKeys_)
                if (stroke->mods & mask) held.push_back(code);
            for (KeyCode code : held) fakeKey(display, code, true);
            fakeKey(display, stroke->code, true);
            fakeKey(display, stroke->code, false);
            for (auto it = held.rbegin(); it != held.rend(); ++it) fakeKey(display, *it, false);
        } else if (const std::optional<KeyCode> code = bind(*keysym)) {
            fakeKey(display, *code, true);
            fakeKey(display, *code, false);
            unread_ = true;
        }
    }
}

// Puts the bound codes back to no keysym: all of them, or (for the restorer) all once none has been
// pressed for the hold time.
void X11EventPosting::unbind(Display* display, bool all) {
    if (bound_.empty()) return;
    if (!all) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [code, binding] : bound_)
            if (binding.lastUse + bindingHold > now) return;
    }
    if (unread_) catchUp(display);
    for (const auto& [code, binding] : bound_) {
        const std::vector<KeySym> current = keysymsOf(display, code);
        if (!current.empty() && current[0] == binding.keysym) setKeysym(display, code, NoSymbol);
    }
    XSync(display, False);
    bound_.clear();
}

void X11EventPosting::restorer() {
    std::unique_lock<std::mutex> guard(lock_);
    // Connecting at once puts back what a killed session left, before anyone types.
    ready();
    while (!stopping_) {
        if (bound_.empty()) {
            wake_.wait(guard);
            continue;
        }
        auto latest = std::chrono::steady_clock::time_point{};
        for (const auto& [code, binding] : bound_) latest = std::max(latest, binding.lastUse);
        const auto due = latest + bindingHold;
        if (std::chrono::steady_clock::now() >= due) {
            if (Display* display = connection_.current(); display && display == ownDisplay_) unbind(display, false);
            else bound_.clear();
        } else {
            wake_.wait_until(guard, due);
        }
    }
}

}  // namespace corvane
