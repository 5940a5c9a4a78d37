#include "Platform/Desktop/AliasFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace corvane::AliasFile {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Reads at most `limit` bytes of a regular file. Other kinds of file are never
// opened for reading: a fifo would block and a device may have side effects.
std::optional<std::vector<unsigned char>> head(const std::string& path, size_t limit, bool& regular) {
    regular = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    if (S_ISREG(info.st_mode)) {
        regular = true;
        bytes.resize(limit);
        size_t filled = 0;
        while (filled < limit) {
            const ssize_t n = read(fd, bytes.data() + filled, limit - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            filled += static_cast<size_t>(n);
        }
        bytes.resize(filled);
    }
    close(fd);
    return bytes;
}

}  // namespace

Parsed parse(std::span<const unsigned char> contents) {
    Parsed parsed;
    if (contents.size() < magic.size() || !std::equal(magic.begin(), magic.end(), contents.begin()))
        return parsed;
    parsed.isAlias = true;
    const auto path = contents.subspan(magic.size());
    if (path.empty() || path.size() > longestTarget || path.front() != '/') return parsed;
    if (std::find(path.begin(), path.end(), '\0') != path.end()) return parsed;
    parsed.target = std::string(path.begin(), path.end());
    return parsed;
}

std::optional<std::string> resolve(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
        // Symbolic links count as alias files too; a chain of them is one hop.
        std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
        if (!target) return std::nullopt;
        return std::string(target.get());
    }
    if (!S_ISREG(info.st_mode)) return path;
    bool regular = false;
    // One byte more than the longest alias file, so that an over-long one shows.
    auto contents = head(path, magic.size() + longestTarget + 1, regular);
    if (!contents) return std::nullopt;
    if (!regular) return path;  // replaced by something else since the stat
    const Parsed parsed = parse(*contents);
    if (!parsed.isAlias) return path;
    if (!parsed.target || !exists(*parsed.target)) return std::nullopt;
    return parsed.target;
}

bool write(const std::string& path, std::string_view target) {
    if (target.empty() || target.front() != '/' || target.size() > longestTarget ||
        target.find('\0') != std::string_view::npos)
        return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::string contents(magic);
    contents.append(target);
    size_t written = 0;
    bool ok = true;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace corvane::AliasFile
