#pragma once

// The pure step between a profile and the kernel: which places get which Landlock rights, and which
// system calls the seccomp filter refuses. Applying the plan is Sandbox::apply's work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Sandbox/FileTree.h"
#include "Platform/Sandbox/Landlock.h"
#include "Platform/Sandbox/Profile.h"

namespace corvane::Sandbox {

struct PathRule {
    std::string path;
    std::uint64_t access = 0;  // Landlock file-system rights granted at and beneath the path
    bool operator==(const PathRule&) const = default;
};

// One seccomp rule: the call answers `error` (an errno value) when the argument test holds, or
// always when there is no test. The test is (argument & mask) == value. `number` names a call newer
// than the seccomp library knows by name (numbers from 424 on are the same on every architecture).
struct CallRule {
    const char* name;
    int error;
    bool tested = false;
    unsigned argument = 0;
    std::uint64_t mask = 0;
    std::uint64_t value = 0;
    int number = -1;
};

struct SandboxPlan {
    std::uint64_t handledFileSystem = 0;
    std::uint64_t handledNetwork = 0;
    std::uint64_t scoped = 0;
    std::vector<PathRule> paths;  // sorted by path, one rule per path
    std::vector<CallRule> calls;

    // The rule placed exactly on `path`, if any.
    const PathRule* rule(const std::string& path) const;
};

// Rights grouped as the profile speaks of them. Executing is never granted, nor making device nodes:
// a node made in a writable folder would open a disk or a terminal past every rule here.
inline constexpr std::uint64_t readAccess = Landlock::readFile | Landlock::readDir;
inline constexpr std::uint64_t writeAccess = Landlock::writeFile | Landlock::removeDir |
                                             Landlock::removeFile | Landlock::makeDir | Landlock::makeReg |
                                             Landlock::makeSock | Landlock::makeFifo | Landlock::makeSym |
                                             Landlock::refer | Landlock::truncate | Landlock::ioctlDev;

// A plan with no rules that handles what every compiled plan handles: all file-system rights, TCP
// and abstract Unix sockets.
SandboxPlan handlingAll();

// Nothing when a rule cannot be placed without being looser than the profile (a closed place reached
// through a symbolic link). `self` is the id of the process the plan is for.
std::optional<SandboxPlan> compile(const Profile& profile, const FileTree& tree, int self);

// The plan as a kernel with Landlock ABI `abi` (1 or later) can apply it: only the rights and scopes
// that ABI knows are handed to Landlock, and what it cannot enforce the seccomp filter refuses.
SandboxPlan forAbi(SandboxPlan plan, int abi);

}  // namespace corvane::Sandbox
