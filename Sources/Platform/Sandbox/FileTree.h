#pragma once

// How the sandbox compiler sees the file system: without ever following a symbolic link, so that a
// rule is never placed through one.

#include <optional>
#include <string>
#include <vector>

namespace corvane::Sandbox {

enum class NodeKind {
    missing,    // nothing there (or a component on the way is not a folder)
    folder,     //
    other,      // a file, device, socket or pipe
    link,       // a symbolic link: the path's last component, or one on the way to it
    unreadable  // it could not be looked at
};

class FileTree {
  public:
    virtual ~FileTree() = default;
    // `path` is absolute and plain (no "." or ".." components).
    virtual NodeKind kind(const std::string& path) const = 0;
    struct Entry {
        std::string name;
        NodeKind kind;
    };
    // The entries of a folder, without "." and "..", each with what `kind` would say of it. Nothing
    // when the folder cannot be listed.
    virtual std::optional<std::vector<Entry>> entries(const std::string& folder) const = 0;
};

// The running system's file system.
class SystemTree final : public FileTree {
  public:
    NodeKind kind(const std::string& path) const override;
    std::optional<std::vector<Entry>> entries(const std::string& folder) const override;
};

// Opens `path` with O_PATH, refusing a symbolic link anywhere on it (the last component included).
// Gives the descriptor, or -1 with errno set.
int openWithoutLinks(const std::string& path, int flags);

}  // namespace corvane::Sandbox
