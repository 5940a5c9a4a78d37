#pragma once
// The fixed catalogue of Apple events a script run for a bot may never send,
// whatever the request says, with the human names of many of them and the
// advice that goes with each kind of refusal. Bundle identifiers are looked up
// lower-cased; event classes and ids compare exactly.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "OsaFilter/Answers.h"
#include "OsaFilter/EventTarget.h"

namespace corvane::RefusedEvents {

// The kinds of refusal, in the order their sentences are told apart.
enum class Way { wholeScript, desktopRun, computerTool, serverLogin, ownerOnly };

// The sentence that tells the bot what to do instead.
std::string_view advice(Way way);

using PairSet = std::unordered_set<EventPair>;

// Refused for every target.
const PairSet& everywhere();
// Refused when the event goes to no application.
const PairSet& noTarget();

bool isRefused(std::optional<std::string_view> bundleId, OSType eventClass, OSType eventId);
// Applications no event may reach: the login window, the host and deskhand.
bool isClosed(std::string_view bundleId);

// The refusal message for a run's refused events: one sentence per kind of
// refusal naming what the script stopped at, and one more when some refused
// event has no name. Nothing when no refused event has a name.
std::optional<std::string> answer(const std::vector<RefusedEvent>& events);

}  // namespace corvane::RefusedEvents
