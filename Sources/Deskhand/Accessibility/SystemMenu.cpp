#include "Deskhand/Accessibility/SystemMenu.h"

namespace corvane::SystemMenu {

namespace {
constexpr int ancestorsLookedAt = 32;
}

bool isTitle(const MenuNode& node) {
    return node.role() == "AXMenuBarItem";
}

bool holds(const MenuNode& node) {
    if (node.role() != "AXMenuItem") return false;
    std::unique_ptr<MenuNode> title;
    std::unique_ptr<MenuNode> current = node.copy();
    for (int seen = 0; current && seen < ancestorsLookedAt; ++seen) {
        const auto role = current->role();
        if (role == "AXMenuBar") {
            if (!title) return false;
            // The menu the item lies in hangs from the bar's leftmost title.
            const auto leftmost = current->firstChild();
            return leftmost && title->isSame(*leftmost);
        }
        auto parent = current->parent();
        // The outermost title on the way up is the one the whole menu hangs from.
        if (role == "AXMenuBarItem") title = std::move(current);
        current = std::move(parent);
    }
    return false;
}

}  // namespace corvane::SystemMenu
