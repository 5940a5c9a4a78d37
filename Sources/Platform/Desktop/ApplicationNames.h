#pragma once
// What a scripting component asks the desktop about the applications a
// script names: `tell application "Finder"` needs the bundle identifier
// behind a name, whether it runs, and to launch it when it does not.

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Desktop/Workspace.h"

namespace corvane::Desktop::ApplicationNames {

// The bundle identifier of the application called `name`: a running one
// whose name matches, else an installed one in the application folders by
// its folder, bundle or display name (letter case ignored; a trailing ".app"
// in the name is allowed). Nothing when neither exists.
std::optional<std::string> bundleIdNamed(const std::string& name, Workspace& workspace,
                                         const std::string& home);

// The name of the application with `bundleId`: a running one's, else the
// installed bundle's (letter case of the id ignored). Nothing when neither exists.
std::optional<std::string> nameOf(const std::string& bundleId, Workspace& workspace, const std::string& home);

bool isRunning(const std::string& bundleId, Workspace& workspace);

// Launches the installed application hidden; true once it runs.
bool launch(const std::string& bundleId, Workspace& workspace, std::chrono::milliseconds wait);

}  // namespace corvane::Desktop::ApplicationNames
