#pragma once
// Opening documents through the desktop in place of a sandboxed application's
// own open event: the application is given exactly the files opened for it
// and nothing else. Holds the real open, the reading of the paths an open
// event names, the test of what the gate may open itself, and the mapping of
// the desktop's errors to status codes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::LaunchOpen {

// The error domain whose codes are platform status codes.
inline constexpr std::string_view osStatusDomain = "NSOSStatusErrorDomain";

struct OpenError {
    std::string domain;
    long long code = 0;
};

// Opens the documents (file URLs) in the running application with that bundle
// identifier, without bringing it forward, adding to recent items or asking
// the user; waits at most `seconds`. 0 when opened, -600 when the application
// does not run, -1712 when the desktop did not report back in time.
OSStatus launchServices(const std::vector<std::string>& fileURLs, const std::string& bundleId,
                        double seconds);
OSStatus launchServices(const std::vector<std::string>& fileURLs, const std::string& bundleId, double seconds,
                        Desktop::Workspace& workspace);

// The paths an open event's direct object names; nothing when any item is no
// file reference or path text.
std::optional<std::vector<std::string>> paths(const Descriptor& in, std::string_view home);
std::optional<std::string> path(const Descriptor& of, std::string_view home);

// A real path the gate may open itself: a regular file or a package, not on
// the data volume, and not at, in or around a closed place (`closed` folded).
bool isDocument(std::string_view realPath, const std::vector<std::string>& closed);

OSStatus status(const OpenError& of);

}  // namespace corvane::LaunchOpen
