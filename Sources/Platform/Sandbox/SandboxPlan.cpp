#include "Platform/Sandbox/SandboxPlan.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace corvane::Sandbox {

namespace {

// Landlock only grants. A place the profile denies inside a place it allows is carved out: the allowed
// place gets no rule of its own, every entry in it gets one, and the entry on the way to the denied
// place is carved the same way, down to the denied place, which gets nothing. A denied place that does
// not exist yet splits its deepest existing ancestor.
//
// Where this cannot say exactly what the profile says, it says less:
// - A split folder has no rule, so nothing can be listed, made, removed or renamed in it, and an entry
//   made there later (by anyone) cannot be opened: the profile would allow all of that but for the
//   denied names, and names made later beside a closed file are among them. (The script child asks
//   its broker for such a file, which reads it only outside the closed places.)
// - A denied entry of a split folder is denied with everything beneath it, even where the profile
//   names only the entry itself (names beside a closed file).
// - A pattern is matched against the entries that exist now; an entry made later is not allowed.
// - Landlock has no right for a path's metadata. Changing it (mode, owner, times, extended
//   attributes) is refused everywhere by the seccomp filter, and so is reading extended attributes.
//   Looking a closed place up by its name (stat) cannot be refused without stopping the program
//   itself; its split parent keeps it from being found by listing, and the script interpreter's own
//   commands refuse to tell a closed file's facts.
// - Other processes' folders of the process file system are denied with the folder of processes split
//   like any other, so a process started later has no rule either; the process's own folder is kept.
class Carver {
  public:
    Carver(const FileTree& tree, std::map<std::string, std::uint64_t>& rules) : tree_(tree), rules_(rules) {}

    void carve(const std::vector<Filter>& grants, const std::vector<const Filter*>& denials,
               std::uint64_t access) {
        struct Item {
            std::string path;
            bool whole;  // a folder named by a subpath (or an entry of a split one), not a single name
            std::optional<NodeKind> kind = std::nullopt;  // known from the folder's listing
        };
        std::vector<Item> work;
        for (const auto& grant : grants) {
            switch (grant.kind) {
                case FilterKind::subpath:
                    work.push_back({grant.path, true});
                    break;
                case FilterKind::literal:
                    work.push_back({grant.path, false});
                    break;
                case FilterKind::pattern:
                    if (tree_.kind(grant.path) != NodeKind::folder) break;
                    if (auto entries = tree_.entries(grant.path)) {
                        for (auto& entry : *entries) {
                            if (grant.name.matches(entry.name)) {
                                work.push_back({join(grant.path, entry.name), false, entry.kind});
                            }
                        }
                    }
                    break;
                case FilterKind::beside:
                case FilterKind::otherProcesses:
                    // Only denials are written this way; a grant of this shape grants nothing.
                    break;
            }
        }
        while (!work.empty()) {
            Item item = std::move(work.back());
            work.pop_back();
            if (covered(item.path, denials)) continue;
            switch (item.kind ? *item.kind : tree_.kind(item.path)) {
                case NodeKind::missing:
                case NodeKind::link:  // reached through the link's target, which has rules of its own
                case NodeKind::unreadable:
                    break;
                case NodeKind::other:
                    grant(item.path, access & Landlock::onFiles);
                    break;
                case NodeKind::folder:
                    // A rule on a folder reaches everything beneath it; a single name that is a folder
                    // gets none.
                    if (!item.whole) break;
                    if (!holds(item.path, denials)) {
                        grant(item.path, access);
                        break;
                    }
                    if (auto entries = tree_.entries(item.path)) {
                        for (auto& entry : *entries)
                            work.push_back({join(item.path, entry.name), true, entry.kind});
                    }
                    break;
            }
        }
    }

  private:
    static std::string join(const std::string& folder, const std::string& name) {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    static bool beneath(const std::string& path, const std::string& root) {
        if (root == "/") return true;
        return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
               (path.size() == root.size() || path[root.size()] == '/');
    }

    static bool strictlyBeneath(const std::string& path, const std::string& root) {
        return path != root && beneath(path, root);
    }

    // The path lies in a denied place.
    static bool covered(const std::string& path, const std::vector<const Filter*>& denials) {
        for (const Filter* denial : denials) {
            switch (denial->kind) {
                case FilterKind::subpath:
                case FilterKind::literal:
                case FilterKind::pattern:
                    if (beneath(path, denial->path)) return true;
                    break;
                case FilterKind::beside:
                    if (strictlyBeneath(path, denial->path) &&
                        path.compare(start(denial->path), denial->prefix.size(), denial->prefix) == 0) {
                        return true;
                    }
                    break;
                case FilterKind::otherProcesses:
                    if (strictlyBeneath(path, denial->path)) {
                        const std::string name = path.substr(
                            start(denial->path), path.find('/', start(denial->path)) - start(denial->path));
                        if (isProcessId(name) && name != denial->prefix) return true;
                    }
                    break;
            }
        }
        return false;
    }

    // A denied place lies inside the folder at the path. A folder of processes is always split, so
    // that the folders of processes started later get no rule.
    static bool holds(const std::string& path, const std::vector<const Filter*>& denials) {
        for (const Filter* denial : denials) {
            switch (denial->kind) {
                case FilterKind::subpath:
                case FilterKind::literal:
                case FilterKind::pattern:
                    if (strictlyBeneath(denial->path, path)) return true;
                    break;
                case FilterKind::beside:
                case FilterKind::otherProcesses:
                    if (beneath(denial->path, path)) return true;
                    break;
            }
        }
        return false;
    }

    // Where the names of a folder's entries begin in a path beneath it.
    static std::size_t start(const std::string& folder) { return folder == "/" ? 1 : folder.size() + 1; }

    static bool isProcessId(const std::string& name) {
        return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    }

    void grant(const std::string& path, std::uint64_t access) {
        if (access != 0) rules_[path] |= access;
    }

    const FileTree& tree_;
    std::map<std::string, std::uint64_t>& rules_;
};

const std::vector<CallRule>& callRules() {
    constexpr std::uint64_t low32 = 0xffffffffull;
    static const std::vector<CallRule> rules = [] {
        std::vector<CallRule> list = {
            // (deny process-exec*)
            {"execve", EPERM},
            {"execveat", EPERM},
            // (deny process-fork): a clone that is not a thread of this process makes a process.
            {"fork", EPERM},
            {"vfork", EPERM},
            {"clone", EPERM, true, 0, CLONE_THREAD, 0},
            // Its flags lie behind a pointer a filter cannot read; ENOSYS sends the C library back to
            // clone, where the flags can be checked, so threads still start.
            {"clone3", ENOSYS},
            // (deny lsopen): on this desktop applications and the open service are reached through
            // sockets; the child talks to its broker over pipes it already holds.
            {"socket", EPERM},
            {"connect", EPERM},
            // Ways around the filter and around the file rules.
            {"io_uring_setup", EPERM},
            {"io_uring_enter", EPERM},
            {"io_uring_register", EPERM},
            {"ptrace", EPERM},
            {"process_vm_readv", EPERM},
            {"process_vm_writev", EPERM},
            {"pidfd_getfd", EPERM},
            {"unshare", EPERM},
            {"setns", EPERM},
            {"mount", EPERM},
            {"umount2", EPERM},
            {"pivot_root", EPERM},
            {"fsopen", EPERM},
            {"fsconfig", EPERM},
            {"fsmount", EPERM},
            {"fspick", EPERM},
            {"move_mount", EPERM},
            {"open_tree", EPERM},
            {"mount_setattr", EPERM},
            // Opening by file handle passes by every path.
            {"name_to_handle_at", EPERM},
            {"open_by_handle_at", EPERM},
            // Metadata, which Landlock does not guard (see above).
            {"chmod", EPERM},
            {"fchmod", EPERM},
            {"fchmodat", EPERM},
            {"fchmodat2", EPERM, false, 0, 0, 0, 452},
            {"chown", EPERM},
            {"fchown", EPERM},
            {"lchown", EPERM},
            {"fchownat", EPERM},
            {"utime", EPERM},
            {"utimes", EPERM},
            {"futimesat", EPERM},
            {"utimensat", EPERM},
            {"setxattr", EPERM},
            {"lsetxattr", EPERM},
            {"fsetxattr", EPERM},
            {"removexattr", EPERM},
            {"lremovexattr", EPERM},
            {"fremovexattr", EPERM},
            {"getxattr", EPERM},
            {"lgetxattr", EPERM},
            {"fgetxattr", EPERM},
            {"listxattr", EPERM},
            {"llistxattr", EPERM},
            {"flistxattr", EPERM},
            {"setxattrat", EPERM, false, 0, 0, 0, 463},
            {"getxattrat", EPERM, false, 0, 0, 0, 464},
            {"listxattrat", EPERM, false, 0, 0, 0, 465},
            {"removexattrat", EPERM, false, 0, 0, 0, 466},
            {"file_getattr", EPERM, false, 0, 0, 0, 468},
            {"file_setattr", EPERM, false, 0, 0, 0, 469},
            // Typing into a terminal. The kernel reads the request as 32 bits, so the filter does too.
            {"ioctl", EPERM, true, 1, low32, TIOCSTI},
            {"ioctl", EPERM, true, 1, low32, TIOCLINUX},
        };
        // New namespaces are as closed through clone as through unshare.
        for (const std::uint64_t flag : {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                         CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET}) {
            list.push_back({"clone", EPERM, true, 0, flag, flag});
        }
        return list;
    }();
    return rules;
}

}  // namespace

const PathRule* SandboxPlan::rule(const std::string& path) const {
    const auto found =
        std::lower_bound(paths.begin(), paths.end(), path,
                         [](const PathRule& rule, const std::string& p) { return rule.path < p; });
    return found != paths.end() && found->path == path ? &*found : nullptr;
}

SandboxPlan handlingAll() {
    SandboxPlan plan;
    plan.handledFileSystem = Landlock::allFileSystem;
    plan.handledNetwork = Landlock::bindTcp | Landlock::connectTcp;
    plan.scoped = Landlock::scopeAbstractUnixSocket;
    return plan;
}

std::optional<SandboxPlan> compile(const Profile& profile, const FileTree& tree, int self) {
    std::vector<const Filter*> readDenials;
    std::vector<const Filter*> writeDenials;
    // Another process's folder tells its environment, command line, memory map and open files; the
    // process's own stays readable for the runtime. /proc/self is a link into it.
    const Filter processes{FilterKind::otherProcesses, "/proc", std::to_string(self), {}};
    if (profile.othersHidden) {
        if (tree.kind(processes.path) == NodeKind::link) return std::nullopt;
        readDenials.push_back(&processes);
    }
    for (const auto& denial : profile.denials) {
        // A denied place reached through a symbolic link is not where its text says: carving by the
        // text would deny the link's name and leave its target open.
        if (tree.kind(denial.filter.path) == NodeKind::link) return std::nullopt;
        if (denial.reads) readDenials.push_back(&denial.filter);
        if (denial.writes) writeDenials.push_back(&denial.filter);
    }
    std::map<std::string, std::uint64_t> rules;
    Carver carver(tree, rules);
    static const std::vector<Filter> everything = {Filter{FilterKind::subpath, "/", {}, {}}};
    carver.carve(everything, readDenials, readAccess);
    carver.carve(profile.writable, writeDenials, writeAccess);

    SandboxPlan plan = handlingAll();
    plan.paths.reserve(rules.size());
    for (auto& [path, access] : rules) plan.paths.push_back({path, access});
    plan.calls = callRules();
    return plan;
}

SandboxPlan forAbi(SandboxPlan plan, int abi) {
    const std::uint64_t known = Landlock::fileSystemRights(abi);
    plan.handledFileSystem &= known;
    for (auto& rule : plan.paths) rule.access &= known;
    // Sockets are refused by the filter whatever the ABI, so TCP and abstract sockets stay closed
    // without these.
    if (abi < Landlock::networkAbi) plan.handledNetwork = 0;
    if (abi < Landlock::scopeAbi) plan.scoped = 0;
    if (abi < Landlock::truncateAbi) {
        // Before truncating was a right, Landlock let any file it lets be read be truncated: by
        // truncate(2), and by an open for reading with O_TRUNC (an open for writing needs the write
        // right already). Those go; ftruncate still works on a file opened for writing.
        constexpr std::uint64_t readOnlyTruncating = O_ACCMODE | O_TRUNC;
        plan.calls.push_back({"truncate", EPERM});
        plan.calls.push_back({"open", EPERM, true, 1, readOnlyTruncating, O_TRUNC});
        plan.calls.push_back({"openat", EPERM, true, 2, readOnlyTruncating, O_TRUNC});
        // Its flags lie behind a pointer; ENOSYS sends callers back to openat.
        plan.calls.push_back({"openat2", ENOSYS, false, 0, 0, 0, 437});
    }
    return plan;
}

}  // namespace corvane::Sandbox
