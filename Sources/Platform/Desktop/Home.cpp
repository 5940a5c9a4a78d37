/*
 * Finds the home folder, accepting only absolute paths from either source.
 */
#include "Platform/Desktop/Home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane::Desktop {

std::string userHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with found left null. pw_dir points into buffer, so
    // returning copies it out.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

}  // namespace corvane::Desktop
