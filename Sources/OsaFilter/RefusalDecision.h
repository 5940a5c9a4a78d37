#pragma once
// The fixed part of the policy that every Apple event of a script meets: the
// table-driven verdict on its class and id for its target, then the content
// checks for opening documents, making start items and opening servers.

#include <functional>
#include <optional>
#include <string_view>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/EventTarget.h"

namespace corvane::RefusalDecision {

// true means "refuse".
using Policy = std::function<bool(const EventTarget&, OSType eventClass, OSType eventId)>;

// The catalogue's verdict; an event whose target cannot be told is refused.
bool defaultPolicy(const EventTarget& target, OSType eventClass, OSType eventId);

// The policy, the open check, the start-item check and the server check, in
// that order; the first that refuses decides and the rest do not run.
bool refuses(const Descriptor& event, const Policy& policy, const EventTarget& address,
             std::optional<std::string_view> bundleId, OSType eventClass, OSType eventId);

}  // namespace corvane::RefusalDecision
