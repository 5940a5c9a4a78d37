#include "Deskhand/Accessibility/ElementFacts.h"

#include "Deskhand/Accessibility/TextLimits.h"

namespace corvane::ElementFacts {

namespace {

constexpr int ancestorsLookedAt = 32;
constexpr int wordsDepth = 2;
constexpr size_t wordsLength = 200;
constexpr size_t fieldLength = 200;

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

const std::set<std::string>& inputRoles() {
    static const std::set<std::string> roles{"AXTextField", "AXComboBox"};
    return roles;
}

std::unique_ptr<MenuNode> ancestor(const MenuNode& node, const std::set<std::string>& roles) {
    std::unique_ptr<MenuNode> current = node.copy();
    for (int seen = 0; current && seen < ancestorsLookedAt; ++seen) {
        const auto role = current->role();
        if (role && roles.contains(*role)) return current;
        current = current->parent();
    }
    return nullptr;
}

std::optional<std::string> words(const MenuNode& node, int depth) {
    const bool staticText = node.role() == "AXStaticText";
    for (const char* attribute : {"AXTitle", "AXDescription", "AXValue"}) {
        if (std::string_view(attribute) == "AXValue" && !staticText) continue;
        if (const auto text = node.text(attribute))
            if (auto cut = nonEmpty(TextLimits::cut(*text, wordsLength))) return cut;
    }
    if (depth <= 0) return std::nullopt;
    std::string joined;
    for (const auto& child : node.children()) {
        const auto childWords = words(*child, depth - 1);
        if (!childWords) continue;
        if (!joined.empty()) joined += ' ';
        joined += *childWords;
    }
    return nonEmpty(TextLimits::cut(joined, wordsLength));
}

ElementInfo read(const MenuNode& node, const std::optional<std::string>& bundleId) {
    ElementInfo info;
    info.role = node.role();
    info.subrole = node.text("AXSubrole");
    info.title = words(node, wordsDepth);
    // A password field's value is never read at all.
    if (info.role && inputRoles().contains(*info.role) && info.subrole != "AXSecureTextField")
        if (const auto value = node.text("AXValue"))
            info.value = nonEmpty(TextLimits::cut(*value, fieldLength));
    if (const auto window = ancestor(node, {"AXWindow"}))
        if (const auto title = window->text("AXTitle"))
            info.windowTitle = nonEmpty(TextLimits::cut(*title, fieldLength));
    if (const auto holder = ancestor(node, {"AXWindow", "AXSheet"}))
        if (const auto button = holder->node("AXDefaultButton"))
            info.defaultButton = words(*button, wordsDepth);
    info.bundleId = bundleId;
    return info;
}

}  // namespace corvane::ElementFacts
