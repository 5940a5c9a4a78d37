#pragma once
// A fake user-interface tree for the accessibility walks: elements with text,
// boolean and element attributes, children and a parent.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Deskhand/Accessibility/MenuNode.h"

namespace corvane::test {

struct FakeElement : std::enable_shared_from_this<FakeElement> {
    using Value = std::variant<std::string, bool, std::shared_ptr<FakeElement>>;
    std::map<std::string, Value, std::less<>> attributes;
    std::vector<std::shared_ptr<FakeElement>> children;
    std::weak_ptr<FakeElement> parent;

    // Adds a child with a role and optional title and returns it.
    std::shared_ptr<FakeElement> add(const std::string& role, const std::string& title = {}) {
        auto child = std::make_shared<FakeElement>();
        child->attributes["AXRole"] = role;
        if (!title.empty()) child->attributes["AXTitle"] = title;
        child->parent = weak_from_this();
        children.push_back(child);
        return child;
    }
    FakeElement& set(const std::string& attribute, Value value) {
        attributes[attribute] = std::move(value);
        return *this;
    }
};

inline std::shared_ptr<FakeElement> element(const std::string& role, const std::string& title = {}) {
    auto e = std::make_shared<FakeElement>();
    e->attributes["AXRole"] = role;
    if (!title.empty()) e->attributes["AXTitle"] = title;
    return e;
}

class FakeNode : public MenuNode {
  public:
    explicit FakeNode(std::shared_ptr<FakeElement> e) : e_(std::move(e)) {}

    std::optional<std::string> text(std::string_view attribute) const override {
        const auto it = e_->attributes.find(attribute);
        if (it == e_->attributes.end()) return std::nullopt;
        if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
        return std::nullopt;
    }
    bool selected(std::string_view attribute) const override {
        const auto it = e_->attributes.find(attribute);
        const bool* b = it == e_->attributes.end() ? nullptr : std::get_if<bool>(&it->second);
        return b && *b;
    }
    std::unique_ptr<MenuNode> node(std::string_view attribute) const override {
        const auto it = e_->attributes.find(attribute);
        if (it == e_->attributes.end()) return nullptr;
        const auto* held = std::get_if<std::shared_ptr<FakeElement>>(&it->second);
        return held && *held ? std::make_unique<FakeNode>(*held) : nullptr;
    }
    std::vector<std::unique_ptr<MenuNode>> children() const override {
        std::vector<std::unique_ptr<MenuNode>> out;
        for (const auto& child : e_->children) {
            if (out.size() == childrenLookedAt) break;
            out.push_back(std::make_unique<FakeNode>(child));
        }
        return out;
    }
    std::unique_ptr<MenuNode> firstChild() const override {
        return e_->children.empty() ? nullptr : std::make_unique<FakeNode>(e_->children.front());
    }
    std::unique_ptr<MenuNode> parent() const override {
        auto p = e_->parent.lock();
        return p ? std::make_unique<FakeNode>(p) : nullptr;
    }
    bool isSame(const MenuNode& other) const override {
        const auto* fake = dynamic_cast<const FakeNode*>(&other);
        return fake && fake->e_ == e_;
    }
    std::unique_ptr<MenuNode> copy() const override { return std::make_unique<FakeNode>(e_); }

  private:
    std::shared_ptr<FakeElement> e_;
};

inline FakeNode nodeOf(const std::shared_ptr<FakeElement>& e) {
    return FakeNode(e);
}

}  // namespace corvane::test
