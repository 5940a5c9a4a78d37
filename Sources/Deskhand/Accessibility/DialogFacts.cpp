/*
 * Turns windows from an accessibility tree into dialog records holding a title, a role, the joined
 * text and the button labels. A window is first judged by role, subrole or modal state, then its
 * subtree is walked to a fixed depth to gather text and labels in tree order. Strings taken from
 * titles, texts and buttons are cut to a limit on the way, so a huge document inside a dialog
 * cannot swell the record.
 */
#include "Deskhand/Accessibility/DialogFacts.h"

#include "Deskhand/Accessibility/TextLimits.h"

namespace corvane::DialogFacts {

namespace {

constexpr int collectDepth = 4;
constexpr size_t textPieceLength = 1000;
constexpr size_t joinedTextLength = 1000;
constexpr size_t labelLength = 200;

// The first of the attributes that is text.
std::optional<std::string> firstText(const MenuNode& node, const char* first, const char* second) {
    if (auto text = node.text(first)) return text;
    return node.text(second);
}

}  // namespace

const std::set<std::string>& dialogSubroles() {
    static const std::set<std::string> subroles{"AXDialog", "AXSystemDialog"};
    return subroles;
}

// Appends to both lists, depth first. With depth 4 it looks at four levels below the node: the
// calls run with 4, 3, 2 and 1, and the last goes no deeper.
void collect(const MenuNode& node, int depth, std::vector<std::string>& texts,
             std::vector<std::string>& buttons) {
    for (const auto& child : node.children()) {
        const auto role = child->role();
        if (role == "AXStaticText") {
            if (const auto text = firstText(*child, "AXValue", "AXTitle")) {
                auto piece = TextLimits::cut(*text, textPieceLength);
                if (!piece.empty()) {
                    texts.push_back(std::move(piece));
                    // An element that gave text is not descended into; one with no text or an
                    // empty piece falls through to its children.
                    continue;
                }
            }
        } else if (role == "AXButton") {
            if (const auto text = firstText(*child, "AXTitle", "AXDescription")) {
                auto label = TextLimits::cut(*text, labelLength);
                if (!label.empty()) {
                    buttons.push_back(std::move(label));
                    continue;
                }
            }
        }
        if (depth >= 2) collect(*child, depth - 1, texts, buttons);
    }
}

DialogInfo read(const MenuNode& node, const std::string& appName) {
    DialogInfo info;
    info.appName = appName;
    std::vector<std::string> texts;
    collect(node, collectDepth, texts, info.buttons);
    const auto role = node.role();
    if (role == "AXSheet")
        info.role = "AXSheet";
    else if (auto subrole = node.text("AXSubrole"))
        info.role = std::move(*subrole);
    else
        info.role = role.value_or("AXWindow");
    info.title = TextLimits::cut(node.text("AXTitle").value_or(""), labelLength);
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    // Cut again after joining, since pieces that each fit the limit can exceed it together.
    info.text = TextLimits::cut(joined, joinedTextLength);
    return info;
}

std::vector<DialogInfo> dialogs(const std::vector<std::unique_ptr<MenuNode>>& windows,
                                const std::string& appName) {
    std::vector<DialogInfo> found;
    for (const auto& window : windows) {
        const auto role = window->role();
        const auto subrole = window->text("AXSubrole");
        if (role == "AXSheet" || (subrole && dialogSubroles().contains(*subrole)) ||
            window->selected("AXModal"))
            found.push_back(read(*window, appName));
        // Only direct children are checked for sheets. A dialog holding a sheet gives two records,
        // its own first, and its own text includes the sheet's within the depth limit.
        for (const auto& child : window->children())
            if (child->role() == "AXSheet") found.push_back(read(*child, appName));
    }
    return found;
}

std::vector<DialogInfo> panels(const std::vector<std::unique_ptr<MenuNode>>& windows,
                               const std::string& appName) {
    std::vector<DialogInfo> found;
    for (const auto& window : windows) found.push_back(read(*window, appName));
    return found;
}

}  // namespace corvane::DialogFacts
