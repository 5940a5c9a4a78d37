#pragma once
// What the host is told about one element: its role, the words that name it,
// its value when it is an input field (never a password field's), and its
// window's title and default button.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Deskhand/Accessibility/MenuNode.h"
#include "Deskhand/ScreenReading.h"

namespace corvane::ElementFacts {

// Roles whose value is reported.
const std::set<std::string>& inputRoles();

ElementInfo read(const MenuNode& node, const std::optional<std::string>& bundleId);
// The words that name an element, looking `depth` levels into its children when it has none itself.
std::optional<std::string> words(const MenuNode& node, int depth);
// The node itself or its nearest ancestor with one of the roles, within 32 elements.
std::unique_ptr<MenuNode> ancestor(const MenuNode& node, const std::set<std::string>& roles);

}  // namespace corvane::ElementFacts
