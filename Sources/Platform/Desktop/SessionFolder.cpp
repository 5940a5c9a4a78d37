/*
 * Works out the session folder's path from the environment on each call, and creates or checks the
 * folder there. Creation ends in the same check as lookup, so a folder that already existed must
 * pass it too.
 */
#include "Platform/Desktop/SessionFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Desktop/Bundle.h"

namespace corvane::Desktop {

std::string sessionFolderPath() {
    if (const char* desk = std::getenv("CORVANE_DESK"); desk && *desk) return desk;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/corvane-desk";
    return "/tmp/corvane-desk-" + std::to_string(getuid());
}

std::optional<std::string> trustedSessionFolder() {
    const std::string path = sessionFolderPath();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    // The mask 077 covers the group's and others' bits: 0700 passes, 0750 fails because 0750 & 077
    // leaves 050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) return std::nullopt;
    return path;
}

std::optional<std::string> makeSessionFolder() {
    const std::string path = sessionFolderPath();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    return trustedSessionFolder();
}

std::vector<std::string> trustedStateFolders(const std::string& home) {
    std::vector<std::string> folders{sessionFolderPath()};
    for (auto& folder : Bundles::applicationFolders(home)) folders.push_back(std::move(folder));
    return folders;
}

}  // namespace corvane::Desktop
