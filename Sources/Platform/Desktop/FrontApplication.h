#pragma once
// Which running application is in front, as the session records it. The
// session's store names the application last brought to the front by process
// id and start time; without a record that still runs, the newest application
// with windows of its own that is not hidden is in front, as the one last
// opened would be. System Events and the script's own process (for `path to
// frontmost application`) read the front through this one function, so they
// cannot disagree.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::Desktop {

struct FrontCandidate {
    pid_t pid = 0;
    uint64_t started = 0;  // clock ticks after boot, as the registration records it
    bool backgroundOnly = false;
};

// The session's store read from the session folder, bounded and never
// through a link; an empty object when it is missing or unreadable.
nlohmann::json sessionStore(const std::string& sessionFolder);

// Whether a process key the store holds ({"pid", "started"}) names this process.
bool namesProcess(const nlohmann::json& key, pid_t pid, uint64_t started);

// Whether the store lists the process among the hidden ones.
bool isHidden(const nlohmann::json& store, pid_t pid, uint64_t started);

// The index of the application in front among `running` (oldest first), or
// nothing when none can be.
std::optional<size_t> frontIndex(const nlohmann::json& store, const std::vector<FrontCandidate>& running);

}  // namespace corvane::Desktop
