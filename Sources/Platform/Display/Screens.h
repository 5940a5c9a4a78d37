#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "Platform/Display/Picture.h"

namespace corvane::X11 {

// The main screen: the primary RandR output, else the whole X screen.
struct MainScreen {
    std::uint32_t id = 0;  // the primary output, or `wholeScreenId`
    Picture::Rect bounds;  // root coordinates
};

inline constexpr std::uint32_t wholeScreenId = 1;

std::optional<MainScreen> mainScreen(Display* display);

}  // namespace corvane::X11
