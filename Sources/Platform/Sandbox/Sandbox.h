#pragma once

// Closing the running process in a sandbox described by profile text, for the rest of its life.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Sandbox/Landlock.h"
#include "Platform/Sandbox/SandboxPlan.h"

namespace corvane::Sandbox {

struct SandboxError {
    std::string text;
};

// Reads the profile and compiles it against the file system for the process `process`, as `init`
// does for the running one.
std::variant<SandboxPlan, SandboxError> planFor(std::string_view profile, int process);

// Reads the profile, compiles it against the file system and applies it. Nothing is applied when the
// profile cannot be read or compiled. Gives nothing when the sandbox is in force; an error otherwise,
// after which the process may be partly restricted and must not go on to run what it guards.
std::optional<SandboxError> init(std::string_view profile);

// Applies a compiled plan to this process: prepares it here and enters it (any ABI; the plan is
// fitted to it with forAbi). CORVANE_LANDLOCK_ABI, when set below the kernel's
// ABI, applies the plan as that older ABI would (for tests).
//
// Landlock binds the calling thread and the threads it starts later; only from ABI 8 on can it bind
// the threads already running as well, and then it does. On an older kernel a thread started before
// this call stays outside the file rules (the seccomp filter still binds it), so such a thread must run
// nothing the sandbox guards against.
std::optional<SandboxError> apply(const SandboxPlan& plan);

// A sandbox made ready in one process for another, which enters it itself (see `enter`): the Landlock
// rule set, made before the other process starts so that it inherits it, filled while it starts, and
// the seccomp program. The other process's own folder of the process file system is held open here,
// so this must live as long as that process does.
class Preparation {
  public:
    // An empty rule set for the ABI in use; nothing without Landlock.
    static std::optional<Preparation> begin();
    Preparation(Preparation&& other) noexcept;
    Preparation& operator=(Preparation&& other) noexcept;
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;
    ~Preparation();

    // The rule set's descriptor, -1 once closed.
    int ruleset() const { return ruleset_; }
    int abi() const { return abi_; }
    // Places the plan's rules (a plan for the process that enters) and writes the filter program.
    std::optional<SandboxError> fill(const SandboxPlan& plan);
    const std::vector<std::uint8_t>& filter() const { return filter_; }
    // The entering process holds a copy of the rule set; this one is no longer needed once filled.
    void closeRuleset();
    // Keeps the held folders open for the rest of this process's life (the process entering is this
    // one).
    void keepForLife();

  private:
    Preparation(int ruleset, int abi) : ruleset_(ruleset), abi_(abi) {}
    void release();

    int ruleset_ = -1;
    int abi_ = 0;
    Landlock::RulesetAttr handled_{};
    std::vector<int> held_;
    std::vector<std::uint8_t> filter_;
};

// Enters a prepared sandbox for the rest of the process's life: no new privileges, the rule set (made
// for `abi`), then the filter program on every thread. On an error the process may be partly
// restricted and must not go on to run what the sandbox guards.
std::optional<SandboxError> enter(int ruleset, int abi, std::span<const std::uint8_t> filter);

// The Landlock ABI the kernel offers, or 0 without Landlock.
int landlockAbi();
// The ABI apply uses: the kernel's, or the lower one CORVANE_LANDLOCK_ABI asks for.
int abiInUse();

}  // namespace corvane::Sandbox
