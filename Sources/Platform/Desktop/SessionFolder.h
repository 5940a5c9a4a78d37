#pragma once
// The desktop's session folder: where running applications register and where
// the automation consent store lives. CORVANE_DESK names it; otherwise it is
// corvane-desk in $XDG_RUNTIME_DIR, else /tmp/corvane-desk-<uid>.

#include <optional>
#include <string>
#include <vector>

namespace corvane::Desktop {

// The folder's path, whether or not it exists yet.
std::string sessionFolderPath();

// The folder when it exists, is a real folder (not a link) and belongs to
// this user with no access for others; nothing otherwise, so that another
// user's folder is never read or trusted.
std::optional<std::string> trustedSessionFolder();

// Creates the folder with mode 0700 when missing; nothing when it cannot be
// made or is not trusted.
std::optional<std::string> makeSessionFolder();

// What the desktop trusts lies in these folders: the session folder (the
// registrations and the consent store) and every folder applications are
// installed in and started from (Bundles::applicationFolders). A script that
// could write into one could route a trusted application's events elsewhere,
// undo the user's decisions or replace a program a later run starts; every
// script run keeps them closed to writes.
std::vector<std::string> trustedStateFolders(const std::string& home);

}  // namespace corvane::Desktop
