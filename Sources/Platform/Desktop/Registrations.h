#pragma once
// The running applications of the desktop. Each application writes one
// registration into the session folder when it starts ("app-<pid>.json") and
// removes it when it ends. A process that died without removing its file
// leaves a stale entry; readers ignore it, because the recorded process is
// gone or a new process with the same id started at another time.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::Desktop {

struct Registration {
    pid_t pid = 0;
    // The process's start time in clock ticks after boot: tells a live
    // application from a later process that got the same id.
    uint64_t started = 0;
    std::string bundleId;
    std::string name;        // the display name
    std::string bundlePath;  // the .app folder
    std::string socket;      // where it takes Apple events

    bool operator==(const Registration&) const = default;
};

namespace Registrations {

// When the process started, or nothing when it is not running (a zombie
// counts as ended).
std::optional<uint64_t> startTime(pid_t pid);
bool isAlive(const Registration& registration);

// The socket path a process of this id listens on in the session folder.
std::optional<std::string> socketPath(pid_t pid);

// Writes (replacing) the registration of `registration.pid`; false when the
// session folder cannot be made or trusted or the file cannot be written.
bool add(const Registration& registration);
// Removes the registration and socket file of a process.
void remove(pid_t pid);

// Every live registration, oldest process first (by start time, then pid).
// Only believed registrations count: the process runs a program inside
// Contents/MacOS of the bundle named (a sealed bundle, see
// Bundles::readSealed, at its own real path), the bundle's Info.plist carries
// the identifier (ASCII letter case ignored) and name recorded, and the socket
// is the one `socketPath` gives the process. Any other file is as if absent.
std::vector<Registration> live();
// The live registration of a process id, believed as above.
std::optional<Registration> of(pid_t pid);

// Every registration whose process runs, as its file says, without asking
// what the process runs: for a reader that may not look at other processes'
// programs (a sandboxed process) and decides nothing with the answer.
std::vector<Registration> listed();

// Removes the files of entries whose process is gone; returns how many were
// removed.
int prune();

// A registration written as one JSON object, and read back with every field
// checked; nothing for anything else.
std::string encode(const Registration& registration);
std::optional<Registration> decode(std::string_view text);

}  // namespace Registrations
}  // namespace corvane::Desktop
