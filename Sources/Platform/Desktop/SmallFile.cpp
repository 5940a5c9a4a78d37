/*
 * Opens the file, checks the opened descriptor rather than the path, and gathers the bytes in
 * chunks until end of file.
 */
#include "Platform/Desktop/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::Desktop {

std::optional<std::string> readSmallFile(const std::string& path, size_t limit, bool followLinks) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The limit is tested before appending: under a limit of 10000, chunks of 8192 and 1809
        // bytes fail. A negative count is caught before the cast.
        if (n < 0 || text.size() + static_cast<size_t>(n) > limit) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace corvane::Desktop
