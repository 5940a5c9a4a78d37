#pragma once
// The system menu is the first menu of the menu bar; input must not reach it.

#include "Deskhand/Accessibility/MenuNode.h"

namespace corvane::SystemMenu {

// Whether the element is a title of the menu bar.
bool isTitle(const MenuNode& node);
// Whether the element is an item of the system menu or of a submenu opened from it.
bool holds(const MenuNode& node);

}  // namespace corvane::SystemMenu
