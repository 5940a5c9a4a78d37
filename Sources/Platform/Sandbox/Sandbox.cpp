#include "Platform/Sandbox/Sandbox.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Sandbox/Landlock.h"

namespace corvane::Sandbox {

namespace {

SandboxError failure(std::string what) {
    if (errno != 0) {
        what += ": ";
        what += std::strerror(errno);
    }
    return SandboxError{std::move(what)};
}

class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

class SeccompFilter {
  public:
    explicit SeccompFilter(scmp_filter_ctx context) : context_(context) {}
    SeccompFilter(const SeccompFilter&) = delete;
    SeccompFilter& operator=(const SeccompFilter&) = delete;
    ~SeccompFilter() {
        if (context_ != nullptr) seccomp_release(context_);
    }
    scmp_filter_ctx get() const { return context_; }

  private:
    scmp_filter_ctx context_;
};

std::optional<SandboxError> addPathRule(int ruleset, const PathRule& rule) {
    errno = 0;
    const int fd = openWithoutLinks(rule.path, O_PATH);
    if (fd < 0) {
        // The place went away or became a link since the plan was made: leaving out a grant is
        // stricter, never looser.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
        return failure("cannot open " + rule.path);
    }
    OwnedFd place(fd);
    struct stat status {};
    if (fstat(place.get(), &status) != 0) return failure("cannot look at " + rule.path);
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    // A rule planned for a file, on what is now a folder, would reach whatever lies in it.
    if (S_ISDIR(status.st_mode) && (rule.access & ~Landlock::onFiles) == 0) return std::nullopt;
    Landlock::PathBeneathAttr attr{};
    attr.allowedAccess = S_ISDIR(status.st_mode) ? rule.access : rule.access & Landlock::onFiles;
    attr.parentFd = place.get();
    if (attr.allowedAccess == 0) return std::nullopt;
    if (syscall(Landlock::addRuleCall, ruleset, Landlock::rulePathBeneath, &attr, 0) != 0) {
        return failure("cannot add the rule for " + rule.path);
    }
    // A rule holds its inode, but the process file system makes a new inode for a process folder
    // whenever its name is looked up afresh, which happens once the old entry is dropped from the
    // cache. Keeping the folder open keeps the entry, so the process's own folder stays the one with
    // the rule for the rest of its life.
    struct statfs system {};
    if (S_ISDIR(status.st_mode) && fstatfs(place.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
        (void)place.release();
    }
    return std::nullopt;
}

std::optional<SandboxError> applyLandlock(const SandboxPlan& plan, int abi) {
    Landlock::RulesetAttr attr{plan.handledFileSystem, plan.handledNetwork, plan.scoped};
    errno = 0;
    const long fd = syscall(Landlock::createRulesetCall, &attr, sizeof attr, 0);
    if (fd < 0) return failure("cannot create the Landlock rule set");
    OwnedFd ruleset(static_cast<int>(fd));
    for (const auto& rule : plan.paths) {
        if (auto error = addPathRule(ruleset.get(), rule)) return error;
    }
    const std::uint32_t flags = abi >= Landlock::allThreadsAbi ? Landlock::restrictSelfAllThreads : 0;
    if (syscall(Landlock::restrictSelfCall, ruleset.get(), flags) != 0) return failure("cannot restrict");
    return std::nullopt;
}

std::optional<SandboxError> applySeccomp(const SandboxPlan& plan) {
    errno = 0;
    SeccompFilter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (filter.get() == nullptr) return failure("cannot make the seccomp filter");
    // A call made through another architecture's entry (int 0x80, the x32 numbers) would pass by every
    // rule written for this one.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0 ||
        seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0 ||
        seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_NNP, 1) != 0) {
        return SandboxError{"cannot set the seccomp filter's attributes"};
    }
    for (const auto& call : plan.calls) {
        int number = seccomp_syscall_resolve_name(call.name);
        if (number == __NR_SCMP_ERROR) {
            // A call left out would be a call allowed.
            if (call.number < 0) return SandboxError{std::string("unknown system call ") + call.name};
            number = call.number;
        }
        int added = 0;
        if (call.tested) {
            const scmp_arg_cmp test = {call.argument, SCMP_CMP_MASKED_EQ, call.mask, call.value};
            added = seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(call.error), number, 1, &test);
        } else {
            added = seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(call.error), number, 0, nullptr);
        }
        if (added != 0) return SandboxError{std::string("cannot add the seccomp rule for ") + call.name};
    }
    const int loaded = seccomp_load(filter.get());
    if (loaded != 0) {
        errno = -loaded;
        return failure("cannot load the seccomp filter");
    }
    return std::nullopt;
}

}  // namespace

int landlockAbi() {
    const long abi = syscall(Landlock::createRulesetCall, nullptr, 0, Landlock::createRulesetVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

int abiInUse() {
    const int kernel = landlockAbi();
    // Tests run the escape table at every ABI this kernel can stand in for; the setting can only
    // lower the ABI, and every ABI is closed as tightly as the filter can make it.
    if (const char* cap = std::getenv("CORVANE_LANDLOCK_ABI")) {
        const int asked = std::atoi(cap);
        if (asked >= Landlock::minimumAbi && asked < kernel) return asked;
    }
    return kernel;
}

std::optional<SandboxError> apply(const SandboxPlan& plan) {
    errno = 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failure("cannot set no_new_privs");
    const int abi = abiInUse();
    if (abi < Landlock::minimumAbi) {
        errno = 0;
        return failure("this kernel has no Landlock");
    }
    const SandboxPlan fitted = forAbi(plan, abi);
    if (auto error = applyLandlock(fitted, abi)) return error;
    return applySeccomp(fitted);
}

std::optional<SandboxError> init(std::string_view profile) {
    const auto rules = Profile::read(profile);
    if (!rules) return SandboxError{"the profile is not one this sandbox can enforce"};
    const SystemTree tree;
    const auto plan = compile(*rules, tree, static_cast<int>(getpid()));
    if (!plan) return SandboxError{"a closed place is reached through a symbolic link"};
    return apply(*plan);
}

}  // namespace corvane::Sandbox
