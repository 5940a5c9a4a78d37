#pragma once

// The keyboard layout on X11, read through XKB: the keysym at a key's position in the current group,
// at the level without modifiers (Control, which stands for command, leaves the level alone).

#include <X11/XKBlib.h>

#include <mutex>

#include "Deskhand/KeyLayout.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/KeyPositions.h"

namespace corvane {

class SystemKeyLayout : public KeyLayout {
  public:
    SystemKeyLayout() = default;
    ~SystemKeyLayout() override;

    // Safe from any thread: the layout keeps a connection of its own.
    std::optional<std::string> character(std::uint16_t code) const override;
    // By the table of what the Mac's combinations mean on Linux (Shortcuts.h), which the poster
    // follows too.
    bool refuses(std::uint16_t code, std::uint64_t flags) const override;

    // The character of an X key in a keyboard map, in the group given (wrapped as XKB wraps it).
    static std::optional<std::string> character(XkbDescPtr map, KeyCode key, int group);

  private:
    bool refresh(Display* display) const;  // with the connection's mutex held

    mutable X11::Connection connection_;
    mutable Display* watched_ = nullptr;  // the display whose keyboard events we follow
    mutable int xkbEventBase_ = 0;
    mutable XkbDescPtr map_ = nullptr;
    mutable KeyPositions::KeyCodeTable codes_{};
    mutable int group_ = 0;
    mutable bool stale_ = true;
};

// The layout as it is right now on a connection someone else holds (the poster's), read once on
// first use: for the few lookups of one key press.
class KeyLayoutSnapshot {
  public:
    KeyLayoutSnapshot(Display* display, const KeyPositions::KeyCodeTable& codes)
        : display_(display), codes_(codes) {}
    ~KeyLayoutSnapshot();
    KeyLayoutSnapshot(const KeyLayoutSnapshot&) = delete;
    KeyLayoutSnapshot& operator=(const KeyLayoutSnapshot&) = delete;

    std::optional<std::string> character(std::uint16_t code);

  private:
    Display* display_;
    const KeyPositions::KeyCodeTable& codes_;
    bool read_ = false;
    XkbDescPtr map_ = nullptr;
    int group_ = 0;
};

}  // namespace corvane
