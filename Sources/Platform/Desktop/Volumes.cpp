/*
 * Reads the startup volume's name anew on each call and compares given names with it. Three
 * outcomes stay apart: a usable record gives its name, an absent one gives the default, and one
 * that is unreadable or unacceptable gives nothing, so that no name matches.
 */
#include "Platform/Desktop/Volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Platform/Desktop/SessionFolder.h"
#include "Platform/Desktop/TextFolding.h"

namespace corvane::Desktop {

namespace {

// A volume name is one line of text; more than this is not a name.
constexpr size_t longestName = 1024;

}  // namespace

std::optional<std::string> startupVolumeName() {
    const auto folder = trustedSessionFolder();
    if (!folder) {
        struct stat info {};
        // Only a folder that does not exist counts as nothing recorded; one that exists but failed
        // the check must not lead to the default name.
        const bool missing = lstat(sessionFolderPath().c_str(), &info) != 0 && errno == ENOENT;
        if (missing) return std::string(defaultStartupVolumeName);
        return std::nullopt;
    }
    const std::string file = *folder + "/" + startupVolumeFile;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::string(defaultStartupVolumeName);
        return std::nullopt;
    }
    struct stat info {};
    std::string name;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // The extra byte tells a name of exactly 1024 bytes from a longer one: 1025 bytes without
        // a newline fail the size test below.
        char buffer[longestName + 1];
        size_t filled = 0;
        while (filled < sizeof buffer) {
            const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        name.assign(buffer, filled);
    }
    close(fd);
    if (!ok) return std::nullopt;
    if (const size_t end = name.find('\n'); end != std::string::npos) name.resize(end);
    if (name.empty() || name.size() > longestName) return std::nullopt;
    return name;
}

bool isStartupVolume(std::string_view name) {
    if (name.empty() || name.size() > longestName) return false;
    const auto volume = startupVolumeName();
    return volume && composedLowerCase(*volume) == composedLowerCase(name);
}

}  // namespace corvane::Desktop
