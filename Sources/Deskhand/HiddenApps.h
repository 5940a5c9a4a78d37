#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::HiddenApps {

// Password managers and the system's password applications: never captured, their dialogs never read,
// the texts of their elements blanked.
const std::set<std::string>& bundleIds();
// The same products' identifiers on Linux, and Linux's own secret managers, in every form a window
// or its process carries (see WindowList): application and desktop-file ids, WM_CLASS, Flatpak ids,
// Snap names. Lower case.
const std::set<std::string>& linuxIds();
// The Mac identifiers in lower case; lookups lower-case what they are given, so letter case never matters.
const std::set<std::string>& lowered();
// The reply keys blanked for a hidden application, in order.
const std::vector<std::string>& words();

// Whether the application with this identifier (of either table) is hidden, in any letter case.
bool isHidden(std::string_view bundleId);
// The first of an application's identifiers that is hidden; absent when none is.
std::optional<std::string> hiddenAmong(const std::vector<std::string>& identifiers);

// The reply with "hidden" set: true, with the keys of `words` it holds set to null, when any present
// owner is hidden; false otherwise. Instantiated for nlohmann::json and nlohmann::ordered_json.
template <class Json>
Json guarded(Json reply, const std::vector<std::optional<std::string>>& owners);

}  // namespace corvane::HiddenApps
