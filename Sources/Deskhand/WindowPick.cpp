#include "Deskhand/ScreenReading.h"

namespace corvane::WindowPick {

std::optional<std::string> owner(Point at, const std::vector<ListedWindow>& windows) {
    for (const auto& window : windows) {
        const ScreenRect& b = window.bounds;
        // Edges as the platform's rectangles have them: the far edges lie outside.
        const bool contains = b.width > 0 && b.height > 0 && at.x >= b.x && at.x < b.x + b.width &&
                              at.y >= b.y && at.y < b.y + b.height;
        if (window.alpha > 0 && contains) return window.bundleId;
    }
    return std::nullopt;
}

}  // namespace corvane::WindowPick
