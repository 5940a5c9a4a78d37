#pragma once
// Whether the user has allowed automation of each app, without asking.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::AutomationState {

using Probe = std::function<int32_t(const std::string& bundleId)>;

// The platform probe: the desktop's automation consent store.
int32_t system(const std::string& bundleId);

std::string name(int32_t result);

// Identifier and state pairs in first-appearance order, each identifier once.
std::vector<std::pair<std::string, std::string>> read(const std::vector<std::string>& ids,
                                                      const Probe& probe);

// The probe mode's whole job on the bytes of standard input.
std::string answer(std::string_view input, const Probe& probe);

}  // namespace corvane::AutomationState
