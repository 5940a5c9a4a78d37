#pragma once
// What the file system says about one item, as the desktop's file manager
// shows it: a folder, a volume (a folder something is mounted on), a package
// (a folder whose extension names a package type, shown as one file), a
// plain file. The item itself is described: a symbolic link is none of these.

#include <optional>
#include <string>

namespace corvane::Desktop {

struct ResourceValues {
    bool isDirectory = false;
    bool isVolume = false;
    bool isPackage = false;
    bool isRegularFile = false;

    bool operator==(const ResourceValues&) const = default;
};

// Nothing when the item cannot be examined (missing, no permission).
std::optional<ResourceValues> resourceValues(const std::string& path);

}  // namespace corvane::Desktop
