#pragma once
// One element of an application's user interface, as the tree walks see it.
// The platform wraps its own elements in it; tests build fake trees.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class MenuNode {
  public:
    // A walk looks at no more than this many children of one element.
    static constexpr size_t childrenLookedAt = 8;

    virtual ~MenuNode() = default;
    // A text attribute ("AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue"); nothing when
    // the attribute cannot be read or is not text.
    virtual std::optional<std::string> text(std::string_view attribute) const = 0;
    // A boolean attribute ("AXSelected", "AXModal"); false when missing or not a boolean.
    virtual bool selected(std::string_view attribute) const = 0;
    // The element held in an attribute ("AXDefaultButton").
    virtual std::unique_ptr<MenuNode> node(std::string_view attribute) const = 0;
    // At most the first `childrenLookedAt` children.
    virtual std::vector<std::unique_ptr<MenuNode>> children() const = 0;
    virtual std::unique_ptr<MenuNode> firstChild() const = 0;
    virtual std::unique_ptr<MenuNode> parent() const = 0;
    // Whether both stand for the same element of the application.
    virtual bool isSame(const MenuNode& other) const = 0;
    virtual std::unique_ptr<MenuNode> copy() const = 0;

    std::optional<std::string> role() const { return text("AXRole"); }
};

}  // namespace corvane
