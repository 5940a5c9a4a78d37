#pragma once
// The automation consent store: which applications the user allowed scripts
// to control. A JSON object in the session folder's "automation.json", from
// bundle identifier to "granted" or "denied"; identifiers compare without
// regard to ASCII letter case.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::Desktop::AutomationConsent {

enum class Decision { granted, denied };

// What the store records for an application; nothing when it names none.
std::optional<Decision> recorded(const std::string& bundleId);

// Records a decision (the desktop does when the user answers).
bool record(const std::string& bundleId, Decision decision);

// The platform's answer to "may this process automate that application",
// without asking anyone: 0 granted, -1743 denied, -1744 not yet asked.
int32_t permission(const std::string& bundleId);

}  // namespace corvane::Desktop::AutomationConsent
