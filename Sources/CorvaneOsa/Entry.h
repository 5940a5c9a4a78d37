#pragma once
// The three modes of corvane-osa: the broker (default), the sandboxed script
// child ("--script-process") and the automation probe ("--automation").

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/Answers.h"
#include "OsaFilter/Broker.h"

namespace corvane::Entry {

inline constexpr long longestRun = 600;
// The request arrives whole on standard input; more than this is not a
// request a host writes, and is answered as unreadable rather than held.
inline constexpr size_t maxInputSize = 64u << 20;

// The most memory the script child may take for its data. A script that wants more stops with an
// out-of-memory error of its own instead of taking the machine's memory.
inline constexpr unsigned long long scriptMemory = 1ull << 30;
// A smaller limit, in bytes, for the script child; a larger or unreadable value is ignored, so it
// can only tighten the limit.
inline constexpr const char* scriptMemoryVariable = "CORVANE_OSA_SCRIPT_MEMORY";
unsigned long long scriptMemoryLimit(const char* setting);
// The sanitizers' shadow memory counts as data, so their builds (which run tests, never a user's
// scripts) leave the limit off.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool limitsScriptMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool limitsScriptMemory = false;
#else
inline constexpr bool limitsScriptMemory = true;
#endif
#else
inline constexpr bool limitsScriptMemory = true;
#endif

enum class Mode { automation, scriptProcess, broker };
Mode mode(const std::vector<std::string>& arguments);

// The time limit in whole seconds, 1 to longestRun.
long limit(long long timeoutSeconds);

// Standard input to its end; nothing when reading fails or it is too large.
std::optional<Bytes> readAll(int fd, size_t maxSize = maxInputSize);

// Writes the answer once for the whole process and exits with status 0. A
// second caller, on any thread, blocks until the process is gone.
[[noreturn]] void finish(const ScriptAnswer& answer);
// The answer when the time limit passes: the child is killed and the gate's
// time-out answer written, unless another answer is already being written.
[[noreturn]] void finishInTime(Broker& broker, EventGate& gate);

[[noreturn]] void runProbe();
[[noreturn]] void runScriptProcess();
// `program` gives the child to spawn: the running executable itself.
[[noreturn]] void runBroker(const std::function<std::optional<std::string>()>& program);

}  // namespace corvane::Entry
