#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The user's keyboard layout, as far as shortcuts need it.
class KeyLayout {
  public:
    virtual ~KeyLayout() = default;
    // The character (UTF-8) the key with this virtual code types with the command key held, or absent
    // when the layout cannot say.
    virtual std::optional<std::string> character(std::uint16_t code) const = 0;
};

}  // namespace corvane
