/*
 * Examines one path with lstat and sets the flags from its mode bits. Only a directory goes on to
 * the two further tests: its device and inode against its parent's, and its extension against the
 * declared package types.
 */
#include "Platform/Desktop/ResourceValues.h"

#include <sys/stat.h>

#include "Platform/Desktop/UniformType.h"

namespace corvane::Desktop {

namespace {

// Returns the text after the last dot of the last path component: "/a/Notes.rtfd" gives "rtfd",
// while ".app" gives nothing because its only dot comes first.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A folder is a mount point when its parent lies on another device, or when
// it is its own parent (the root).
bool isMountPoint(const std::string& path, const struct stat& info) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // At the root this makes "//..", which resolves to the root again.
    parent += "/..";
    struct stat above {};
    if (stat(parent.c_str(), &above) != 0) return false;
    return above.st_dev != info.st_dev || above.st_ino == info.st_ino;
}

}  // namespace

std::optional<ResourceValues> resourceValues(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0) return std::nullopt;
    ResourceValues values;
    values.isRegularFile = S_ISREG(info.st_mode);
    values.isDirectory = S_ISDIR(info.st_mode);
    if (values.isDirectory) {
        values.isVolume = isMountPoint(path, info);
        const std::string extension = extensionOf(path);
        values.isPackage =
            !extension.empty() && UniformType::forExtension(extension, UniformType::package()).has_value();
    }
    return values;
}

}  // namespace corvane::Desktop
