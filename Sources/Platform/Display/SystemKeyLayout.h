#pragma once

// The keyboard layout on X11, read through XKB: the keysym at a key's position in the current group,
// at the level without modifiers (the Super key that stands for command leaves the level alone).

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

}  // namespace corvane
