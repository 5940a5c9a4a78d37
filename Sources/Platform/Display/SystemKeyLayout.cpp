#include "Platform/Display/SystemKeyLayout.h"

#include "Platform/Display/Keysyms.h"
#include "Platform/Display/Shortcuts.h"

namespace corvane {

SystemKeyLayout::~SystemKeyLayout() {
    if (map_) XkbFreeKeyboard(map_, 0, True);
}

// Follows the keyboard through XKB's notices (a new layout, a changed map, a group switch) instead
// of asking the server again for every key: shortcut placement asks about many keys at once.
bool SystemKeyLayout::refresh(Display* display) const {
    if (display != watched_) {
        int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) return false;
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        XkbStateRec state;
        group_ = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        watched_ = display;
        stale_ = true;
    }
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != xkbEventBase_) continue;
        const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
        if (xkb->any.xkb_type == XkbStateNotify)
            group_ = xkb->state.group;
        else
            stale_ = true;
    }
    if (stale_) {
        if (map_) XkbFreeKeyboard(map_, 0, True);
        map_ = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
        codes_ = KeyPositions::keyCodes(display);
        stale_ = map_ == nullptr;
    }
    return map_ != nullptr;
}

std::optional<std::string> SystemKeyLayout::character(XkbDescPtr map, KeyCode key, int group) {
    if (!map || !key || key < map->min_key_code || key > map->max_key_code) return std::nullopt;
    const int groups = XkbKeyNumGroups(map, key);
    if (groups <= 0) return std::nullopt;
    // A group beyond the key's own wraps around, as XKB does by default.
    const int wrapped = (group % groups + groups) % groups;
    if (XkbKeyGroupWidth(map, key, wrapped) < 1) return std::nullopt;
    const KeySym keysym = XkbKeySymEntry(map, key, 0, wrapped);
    if (keysym == NoSymbol) return std::nullopt;
    return Keysyms::character(keysym);
}

std::optional<std::string> SystemKeyLayout::character(std::uint16_t code) const {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display || !refresh(display) || code >= codes_.size()) return std::nullopt;
    return character(map_, codes_[code], group_);
}

bool SystemKeyLayout::refuses(std::uint16_t code, std::uint64_t flags) const {
    return Shortcuts::refused(code, flags, [this](std::uint16_t at) { return character(at); });
}

KeyLayoutSnapshot::~KeyLayoutSnapshot() {
    if (map_) XkbFreeKeyboard(map_, 0, True);
}

std::optional<std::string> KeyLayoutSnapshot::character(std::uint16_t code) {
    if (!read_ && display_) {
        read_ = true;
        XkbStateRec state;
        group_ = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        map_ = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    }
    if (code >= codes_.size()) return std::nullopt;
    return SystemKeyLayout::character(map_, codes_[code], group_);
}

}  // namespace corvane
