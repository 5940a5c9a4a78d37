#include "Platform/Display/SystemKeyLayout.h"

#include "Platform/Display/Keysyms.h"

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

std::optional<std::string> SystemKeyLayout::character(std::uint16_t code) const {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display || !refresh(display) || code >= codes_.size()) return std::nullopt;
    const KeyCode key = codes_[code];
    if (!key || key < map_->min_key_code || key > map_->max_key_code) return std::nullopt;
    const int groups = XkbKeyNumGroups(map_, key);
    if (groups <= 0) return std::nullopt;
    // A group beyond the key's own wraps around, as XKB does by default.
    const int group = (group_ % groups + groups) % groups;
    if (XkbKeyGroupWidth(map_, key, group) < 1) return std::nullopt;
    const KeySym keysym = XkbKeySymEntry(map_, key, 0, group);
    if (keysym == NoSymbol) return std::nullopt;
    return Keysyms::character(keysym);
}

}  // namespace corvane
