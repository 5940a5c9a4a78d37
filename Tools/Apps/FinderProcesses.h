#pragma once
// The process class older Finders answered for (`name of every process whose
// visible is true`): the desktop's running applications, read-only. Newer
// scripts ask System Events; both read the same registrations and the same
// session store, so they agree on which processes are visible.

#include <optional>

#include "AppleEvents/Descriptor.h"

namespace corvane::FinderProcesses {

// Whether a specifier names processes of the Finder itself.
bool names(const Descriptor& specifier);

// The reply to getting `specifier` (processes, or a property of them): a
// result or an error reply. Nothing when it does not name processes.
std::optional<Descriptor> get(const Descriptor& specifier);

}  // namespace corvane::FinderProcesses
