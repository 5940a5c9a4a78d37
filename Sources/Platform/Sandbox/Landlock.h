#pragma once

// Landlock's kernel interface, written out here because the installed kernel headers stop at ABI 2
// and this sandbox uses what every ABI up to 8 adds.

#include <cstdint>

namespace corvane::Landlock {

inline constexpr long createRulesetCall = 444;
inline constexpr long addRuleCall = 445;
inline constexpr long restrictSelfCall = 446;

inline constexpr std::uint32_t createRulesetVersion = 1u << 0;

// Any Landlock at all will do: what an older ABI cannot enforce, the seccomp filter refuses instead
// (see SandboxPlan's forAbi).
inline constexpr int minimumAbi = 1;
// What each ABI adds that the sandbox uses.
inline constexpr int referAbi = 2;     // linking and renaming across folders (before: always denied)
inline constexpr int truncateAbi = 3;  // truncating (before: always allowed)
inline constexpr int networkAbi = 4;   // TCP bind and connect
inline constexpr int ioctlAbi = 5;     // ioctl on device files
inline constexpr int scopeAbi = 6;     // abstract Unix sockets of other domains
// From this ABI on, restricting can bind every thread of the process at once.
inline constexpr int allThreadsAbi = 8;
inline constexpr std::uint32_t restrictSelfAllThreads = 1u << 3;

inline constexpr std::uint32_t rulePathBeneath = 1;

inline constexpr std::uint64_t execute = 1ull << 0;
inline constexpr std::uint64_t writeFile = 1ull << 1;
inline constexpr std::uint64_t readFile = 1ull << 2;
inline constexpr std::uint64_t readDir = 1ull << 3;
inline constexpr std::uint64_t removeDir = 1ull << 4;
inline constexpr std::uint64_t removeFile = 1ull << 5;
inline constexpr std::uint64_t makeChar = 1ull << 6;
inline constexpr std::uint64_t makeDir = 1ull << 7;
inline constexpr std::uint64_t makeReg = 1ull << 8;
inline constexpr std::uint64_t makeSock = 1ull << 9;
inline constexpr std::uint64_t makeFifo = 1ull << 10;
inline constexpr std::uint64_t makeBlock = 1ull << 11;
inline constexpr std::uint64_t makeSym = 1ull << 12;
inline constexpr std::uint64_t refer = 1ull << 13;
inline constexpr std::uint64_t truncate = 1ull << 14;
inline constexpr std::uint64_t ioctlDev = 1ull << 15;

// Every file-system right up to ABI 6: handled, so anything not granted is denied.
inline constexpr std::uint64_t allFileSystem = (1ull << 16) - 1;

// The file-system rights an ABI knows; a rule set that names another is refused by the kernel.
constexpr std::uint64_t fileSystemRights(int abi) {
    if (abi >= ioctlAbi) return allFileSystem;
    if (abi >= truncateAbi) return (1ull << 15) - 1;
    if (abi >= referAbi) return (1ull << 14) - 1;
    return (1ull << 13) - 1;
}
// The rights a rule on something other than a folder may carry.
inline constexpr std::uint64_t onFiles = execute | writeFile | readFile | truncate | ioctlDev;

inline constexpr std::uint64_t bindTcp = 1ull << 0;
inline constexpr std::uint64_t connectTcp = 1ull << 1;

inline constexpr std::uint64_t scopeAbstractUnixSocket = 1ull << 0;

struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

struct [[gnu::packed]] PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

}  // namespace corvane::Landlock
