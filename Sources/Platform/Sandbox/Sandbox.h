#pragma once

// Closing the running process in a sandbox described by profile text, for the rest of its life.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Sandbox/SandboxPlan.h"

namespace corvane::Sandbox {

struct SandboxError {
    std::string text;
};

// Reads the profile, compiles it against the file system and applies it. Nothing is applied when the
// profile cannot be read or compiled. Gives nothing when the sandbox is in force; an error otherwise,
// after which the process may be partly restricted and must not go on to run what it guards.
std::optional<SandboxError> init(std::string_view profile);

// Applies a compiled plan: no new privileges, then Landlock (any ABI; the plan is fitted to it with
// forAbi), then the seccomp filter on every thread. CORVANE_LANDLOCK_ABI, when set below the kernel's
// ABI, applies the plan as that older ABI would (for tests).
//
// Landlock binds the calling thread and the threads it starts later; only from ABI 8 on can it bind
// the threads already running as well, and then it does. On an older kernel a thread started before
// this call stays outside the file rules (the seccomp filter still binds it), so such a thread must run
// nothing the sandbox guards against.
std::optional<SandboxError> apply(const SandboxPlan& plan);

// The Landlock ABI the kernel offers, or 0 without Landlock.
int landlockAbi();
// The ABI apply uses: the kernel's, or the lower one CORVANE_LANDLOCK_ABI asks for.
int abiInUse();

}  // namespace corvane::Sandbox
