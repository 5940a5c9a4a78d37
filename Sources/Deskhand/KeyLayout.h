#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The user's keyboard layout, as far as shortcuts need it, and the platform's reading of a combination.
class KeyLayout {
  public:
    virtual ~KeyLayout() = default;
    // The character (UTF-8) the key with this virtual code types with the command key held, or absent
    // when the layout cannot say.
    virtual std::optional<std::string> character(std::uint16_t code) const = 0;
    // Whether the combination (a virtual code with the platform's modifier flags), as this platform
    // will post it, leaves, locks or switches away from the session, or moves keyboard focus into the
    // desktop's menus or the menu bar: such a press is refused before anything is posted.
    virtual bool refuses(std::uint16_t code, std::uint64_t flags) const = 0;
};

}  // namespace corvane
