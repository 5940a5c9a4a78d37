#include "Platform/Sandbox/Sandbox.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Sandbox/Landlock.h"

namespace corvane::Sandbox {

namespace {

// The kernel takes at most this many instructions in one filter.
constexpr std::size_t maxFilterBytes = BPF_MAXINSNS * sizeof(sock_filter);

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

// The descriptors opened for the rules. A rule holds its inode, not the descriptor, so they all go
// once the rules are in; they are closed in runs of consecutive numbers (one call for most plans)
// rather than one call each. They are closed before their numbers leave the kernel's first
// descriptor table (64 entries): growing the table while another thread shares it (the script
// child's watch on its broker) waits for an RCU grace period, 10 to 30 ms on an idle machine with
// many processors, more than the rest of the sandbox costs.
class RuleDescriptors {
  public:
    RuleDescriptors() = default;
    RuleDescriptors(const RuleDescriptors&) = delete;
    RuleDescriptors& operator=(const RuleDescriptors&) = delete;
    ~RuleDescriptors() { closeAll(); }

    void add(int fd) {
        open_.push_back(fd);
        if (open_.size() >= batch || fd >= firstTable - 8) closeAll();
    }

    void closeAll() {
        std::sort(open_.begin(), open_.end());
        std::size_t first = 0;
        while (first < open_.size()) {
            std::size_t last = first;
            while (last + 1 < open_.size() && open_[last + 1] == open_[last] + 1) ++last;
            const auto low = static_cast<unsigned>(open_[first]);
            const auto high = static_cast<unsigned>(open_[last]);
            if (syscall(SYS_close_range, low, high, 0) != 0) {
                for (std::size_t i = first; i <= last; ++i) close(open_[i]);
            }
            first = last + 1;
        }
        open_.clear();
    }

  private:
    static constexpr std::size_t batch = 64;
    static constexpr int firstTable = 64;
    std::vector<int> open_;
};

// Whether a file system is the process file system, asked once for each device.
class ProcessFileSystems {
  public:
    bool holds(int fd, dev_t device) {
        for (const auto& [known, isProcess] : devices_)
            if (known == device) return isProcess;
        struct statfs system {};
        if (fstatfs(fd, &system) != 0) return false;
        const bool isProcess = system.f_type == PROC_SUPER_MAGIC;
        devices_.emplace_back(device, isProcess);
        return isProcess;
    }

  private:
    std::vector<std::pair<dev_t, bool>> devices_;
};

std::optional<SandboxError> addRuleOn(int ruleset, int fd, const struct stat& status, const PathRule& rule,
                                      bool& added) {
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    // A rule planned for a file, on what is now a folder, would reach whatever lies in it.
    if (S_ISDIR(status.st_mode) && (rule.access & ~Landlock::onFiles) == 0) return std::nullopt;
    Landlock::PathBeneathAttr attr{};
    attr.allowedAccess = S_ISDIR(status.st_mode) ? rule.access : rule.access & Landlock::onFiles;
    attr.parentFd = fd;
    if (attr.allowedAccess == 0) return std::nullopt;
    if (syscall(Landlock::addRuleCall, ruleset, Landlock::rulePathBeneath, &attr, 0) != 0) {
        return failure("cannot add the rule for " + rule.path);
    }
    added = true;
    return std::nullopt;
}

std::optional<SandboxError> addPathRule(int ruleset, const PathRule& rule, RuleDescriptors& descriptors,
                                        ProcessFileSystems& processes, std::vector<int>& held) {
    errno = 0;
    const int fd = openWithoutLinks(rule.path, O_PATH);
    if (fd < 0) {
        // The place went away or became a link since the plan was made: leaving out a grant is
        // stricter, never looser.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
        return failure("cannot open " + rule.path);
    }
    struct stat status {};
    bool added = false;
    auto error = fstat(fd, &status) != 0 ? failure("cannot look at " + rule.path)
                                         : addRuleOn(ruleset, fd, status, rule, added);
    // A rule holds its inode, but the process file system makes a new inode for a process folder
    // whenever its name is looked up afresh, which happens once the old entry is dropped from the
    // cache. Keeping the folder open keeps the entry, so the process's own folder stays the one with
    // the rule for the rest of its life.
    if (added && S_ISDIR(status.st_mode) && processes.holds(fd, status.st_dev)) {
        held.push_back(fd);
    } else {
        descriptors.add(fd);
    }
    return error;
}

std::optional<SandboxError> addRules(int ruleset, const SandboxPlan& plan, std::vector<int>& held) {
    RuleDescriptors descriptors;
    ProcessFileSystems processes;
    for (const auto& rule : plan.paths) {
        if (auto error = addPathRule(ruleset, rule, descriptors, processes, held)) return error;
    }
    return std::nullopt;
}

// The filter program as the kernel loads it, written out by the seccomp library.
std::optional<SandboxError> filterProgram(const SandboxPlan& plan, std::vector<std::uint8_t>& program) {
    errno = 0;
    SeccompFilter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (filter.get() == nullptr) return failure("cannot make the seccomp filter");
    // A call made through another architecture's entry (int 0x80, the x32 numbers) would pass by every
    // rule written for this one.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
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
    OwnedFd memory(static_cast<int>(syscall(SYS_memfd_create, "seccomp", MFD_CLOEXEC)));
    if (memory.get() < 0) return failure("cannot hold the seccomp program");
    if (const int exported = seccomp_export_bpf(filter.get(), memory.get()); exported != 0) {
        errno = -exported;
        return failure("cannot write the seccomp program");
    }
    const off_t size = lseek(memory.get(), 0, SEEK_END);
    if (size <= 0 || static_cast<std::size_t>(size) > maxFilterBytes) {
        return SandboxError{"the seccomp program does not fit"};
    }
    program.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < program.size()) {
        const ssize_t got =
            pread(memory.get(), program.data() + done, program.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return failure("cannot read the seccomp program");
        done += static_cast<std::size_t>(got);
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

std::optional<Preparation> Preparation::begin() {
    const int abi = abiInUse();
    if (abi < Landlock::minimumAbi) return std::nullopt;
    // The rights and scopes the rule set handles are those any plan fitted to this ABI handles.
    const SandboxPlan fitted = forAbi(handlingAll(), abi);
    Landlock::RulesetAttr attr{fitted.handledFileSystem, fitted.handledNetwork, fitted.scoped};
    const long fd = syscall(Landlock::createRulesetCall, &attr, sizeof attr, 0);
    if (fd < 0) return std::nullopt;
    Preparation made(static_cast<int>(fd), abi);
    made.handled_ = attr;
    return made;
}

Preparation::Preparation(Preparation&& other) noexcept
    : ruleset_(std::exchange(other.ruleset_, -1)),
      abi_(other.abi_),
      handled_(other.handled_),
      held_(std::move(other.held_)),
      filter_(std::move(other.filter_)) {
    other.held_.clear();
}

Preparation& Preparation::operator=(Preparation&& other) noexcept {
    if (this != &other) {
        release();
        ruleset_ = std::exchange(other.ruleset_, -1);
        abi_ = other.abi_;
        handled_ = other.handled_;
        held_ = std::move(other.held_);
        other.held_.clear();
        filter_ = std::move(other.filter_);
    }
    return *this;
}

Preparation::~Preparation() {
    release();
}

void Preparation::release() {
    closeRuleset();
    for (const int fd : held_) close(fd);
    held_.clear();
}

void Preparation::closeRuleset() {
    if (ruleset_ >= 0) close(ruleset_);
    ruleset_ = -1;
}

void Preparation::keepForLife() {
    held_.clear();
}

std::optional<SandboxError> Preparation::fill(const SandboxPlan& plan) {
    if (ruleset_ < 0) return SandboxError{"the rule set is closed"};
    const SandboxPlan fitted = forAbi(plan, abi_);
    // The rule set was made for the rights the fitted plan handles; a plan that handles others was
    // not made for this rule set.
    if (fitted.handledFileSystem != handled_.handledAccessFs ||
        fitted.handledNetwork != handled_.handledAccessNet || fitted.scoped != handled_.scoped) {
        return SandboxError{"the plan does not fit the rule set"};
    }
    if (auto error = addRules(ruleset_, fitted, held_)) return error;
    return filterProgram(fitted, filter_);
}

std::optional<SandboxError> enter(int ruleset, int abi, std::span<const std::uint8_t> filter) {
    errno = 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failure("cannot set no_new_privs");
    if (abi < Landlock::minimumAbi) {
        errno = 0;
        return failure("this kernel has no Landlock");
    }
    if (filter.empty() || filter.size() % sizeof(sock_filter) != 0 || filter.size() > maxFilterBytes) {
        return SandboxError{"the seccomp program is not whole"};
    }
    const std::uint32_t flags = abi >= Landlock::allThreadsAbi ? Landlock::restrictSelfAllThreads : 0;
    if (syscall(Landlock::restrictSelfCall, ruleset, flags) != 0) return failure("cannot restrict");
    std::vector<sock_filter> instructions(filter.size() / sizeof(sock_filter));
    std::memcpy(instructions.data(), filter.data(), filter.size());
    const sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
    // On every thread, or on none: a thread left outside would run unfiltered.
    const long loaded = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
    if (loaded != 0) {
        if (loaded > 0) errno = ESRCH;
        return failure("cannot load the seccomp filter");
    }
    return std::nullopt;
}

std::optional<SandboxError> apply(const SandboxPlan& plan) {
    if (abiInUse() < Landlock::minimumAbi) {
        errno = 0;
        return failure("this kernel has no Landlock");
    }
    errno = 0;
    auto preparation = Preparation::begin();
    if (!preparation) return failure("cannot create the Landlock rule set");
    if (auto error = preparation->fill(plan)) return error;
    // This process is the one entering: its own process folder stays held for its life.
    preparation->keepForLife();
    return enter(preparation->ruleset(), preparation->abi(), preparation->filter());
}

std::variant<SandboxPlan, SandboxError> planFor(std::string_view profile, int process) {
    const auto rules = Profile::read(profile);
    if (!rules) return SandboxError{"the profile is not one this sandbox can enforce"};
    const SystemTree tree;
    auto plan = compile(*rules, tree, process);
    if (!plan) return SandboxError{"a closed place is reached through a symbolic link"};
    return std::move(*plan);
}

std::optional<SandboxError> init(std::string_view profile) {
    auto plan = planFor(profile, static_cast<int>(getpid()));
    if (auto* error = std::get_if<SandboxError>(&plan)) return std::move(*error);
    return apply(std::get<SandboxPlan>(plan));
}

}  // namespace corvane::Sandbox
