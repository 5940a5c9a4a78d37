#pragma once
// What the host is told about the dialogs, sheets and file panels an
// application shows: kind, title, the texts shown and the buttons.

#include <set>
#include <string>
#include <vector>

#include "Deskhand/Accessibility/MenuNode.h"
#include "Deskhand/ScreenReading.h"

namespace corvane::DialogFacts {

const std::set<std::string>& dialogSubroles();

DialogInfo read(const MenuNode& node, const std::string& appName);
// Appends the static texts and button labels found up to `depth` levels below the node.
void collect(const MenuNode& node, int depth, std::vector<std::string>& texts,
             std::vector<std::string>& buttons);
// The dialog windows among an application's windows, each followed by the sheets attached to it.
std::vector<DialogInfo> dialogs(const std::vector<std::unique_ptr<MenuNode>>& windows,
                                const std::string& appName);
// Every window of an open or save panel service is a panel.
std::vector<DialogInfo> panels(const std::vector<std::unique_ptr<MenuNode>>& windows,
                               const std::string& appName);

}  // namespace corvane::DialogFacts
