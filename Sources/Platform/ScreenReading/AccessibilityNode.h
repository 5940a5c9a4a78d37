#pragma once
// A MenuNode over an element of another application's accessibility tree.

#include "Deskhand/Accessibility/MenuNode.h"
#include "Platform/AccessibilityTree/Tree.h"

namespace corvane {

class AccessibilityNode : public MenuNode {
  public:
    explicit AccessibilityNode(AccessibilityTree::Element element) : element_(std::move(element)) {}

    std::optional<std::string> text(std::string_view attribute) const override {
        return element_.text(attribute);
    }
    bool selected(std::string_view attribute) const override { return element_.flag(attribute); }
    std::unique_ptr<MenuNode> node(std::string_view attribute) const override {
        return wrap(element_.element(attribute));
    }
    std::vector<std::unique_ptr<MenuNode>> children() const override {
        std::vector<std::unique_ptr<MenuNode>> out;
        for (auto& child : element_.children(childrenLookedAt))
            out.push_back(std::make_unique<AccessibilityNode>(child));
        return out;
    }
    std::unique_ptr<MenuNode> firstChild() const override {
        auto first = element_.children(1);
        return first.empty() ? nullptr : std::make_unique<AccessibilityNode>(first.front());
    }
    std::unique_ptr<MenuNode> parent() const override { return wrap(element_.element("AXParent")); }
    bool isSame(const MenuNode& other) const override {
        const auto* node = dynamic_cast<const AccessibilityNode*>(&other);
        return node && element_.same(node->element_);
    }
    std::unique_ptr<MenuNode> copy() const override { return std::make_unique<AccessibilityNode>(element_); }

    const AccessibilityTree::Element& element() const { return element_; }

  private:
    static std::unique_ptr<MenuNode> wrap(std::optional<AccessibilityTree::Element> element) {
        if (!element) return nullptr;
        return std::make_unique<AccessibilityNode>(std::move(*element));
    }

    AccessibilityTree::Element element_;
};

}  // namespace corvane
