#pragma once
// Which files a script saved through applications: the file a delivered save
// event names, and the list the final answer reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/Answers.h"

namespace corvane::SaveTargets {

inline constexpr OSType eventClass = fourCC("core");
inline constexpr OSType eventId = fourCC("save");
inline constexpr OSType fileKey = fourCC("kfil");
// The answer reports at most this many saved files.
inline constexpr size_t mostReported = 20;

// The path a save event names in 'kfil' (a file reference or a path written as
// text); nothing for other events, a save in place, or a name that is no path.
std::optional<std::string> target(const Descriptor& of, OSType eventClass, OSType eventId,
                                  std::string_view home);

// The recorded paths once each, in first order, at most 20, each with whether
// something is there now; nothing when no path was recorded.
std::optional<std::vector<SavedFile>> saved(const std::vector<std::string>& paths);

}  // namespace corvane::SaveTargets
