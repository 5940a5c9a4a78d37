/*
 * Answers what stands at a path and what a folder holds, with no symbolic link followed. Both
 * lookups open through openWithoutLinks, so the kernel does the link check during the walk itself.
 * A failure becomes a node kind in one and an empty optional in the other.
 */
#include "Platform/Sandbox/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::Sandbox {

int openWithoutLinks(const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // This covers links on the way as well; O_NOFOLLOW alone concerns just the last component.
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

NodeKind SystemTree::kind(const std::string& path) const {
    const int fd = openWithoutLinks(path, O_PATH);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return NodeKind::missing;
        if (errno == ELOOP) return NodeKind::link;
        return NodeKind::unreadable;
    }
    struct stat status {};
    const int got = fstat(fd, &status);
    close(fd);
    if (got != 0) return NodeKind::unreadable;
    // With O_PATH and O_NOFOLLOW a link as last component is opened itself, so it shows up here;
    // ELOOP above reports one earlier on the path.
    if (S_ISLNK(status.st_mode)) return NodeKind::link;
    if (S_ISDIR(status.st_mode)) return NodeKind::folder;
    return NodeKind::other;
}

std::optional<std::vector<FileTree::Entry>> SystemTree::entries(const std::string& folder) const {
    const int fd = openWithoutLinks(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
        // The stream takes over the descriptor only on success, and closedir then releases it.
        close(fd);
        return std::nullopt;
    }
    std::vector<Entry> found;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        NodeKind kind = NodeKind::other;
        switch (entry->d_type) {
            case DT_DIR:
                kind = NodeKind::folder;
                break;
            case DT_LNK:
                kind = NodeKind::link;
                break;
            // Some file systems leave the type out, so the entry itself is asked, again without
            // following a link.
            case DT_UNKNOWN: {
                struct stat status {};
                if (fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    kind = NodeKind::unreadable;
                } else if (S_ISDIR(status.st_mode)) {
                    kind = NodeKind::folder;
                } else if (S_ISLNK(status.st_mode)) {
                    kind = NodeKind::link;
                }
                break;
            }
            default:
                break;
        }
        found.push_back({entry->d_name, kind});
        errno = 0;
    }
    // Read before closedir, which may change errno.
    const bool complete = errno == 0;
    closedir(directory);
    // A listing that fails part-way grants nothing in the folder rather than a part picked by chance.
    if (!complete) return std::nullopt;
    return found;
}

}  // namespace corvane::Sandbox
