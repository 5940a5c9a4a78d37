/*
 * Turns a JSON array of bundle identifiers into a JSON object of consent states: the text is
 * parsed, the probe is asked about each identifier in turn, and its result code becomes a word.
 */
#include "OsaFilter/AutomationState.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "AppleEvents/Errors.h"
#include "OsaFilter/Answers.h"
#include "Platform/Desktop/AutomationConsent.h"

namespace corvane::AutomationState {

int32_t system(const std::string& bundleId) {
    return Desktop::AutomationConsent::permission(bundleId);
}

std::string name(int32_t result) {
    if (result == AEError::noErr) return "granted";
    if (result == AEError::eventNotPermitted) return "denied";
    // Every other code lands here, so an unexpected error also reads as not asked.
    return "not_asked";
}

std::vector<std::pair<std::string, std::string>> read(const std::vector<std::string>& ids,
                                                      const Probe& probe) {
    std::vector<std::pair<std::string, std::string>> states;
    std::unordered_set<std::string> seen;
    for (const auto& id : ids) {
        const std::string state = name(probe(id));
        // A repeat is not inserted, so a, b, a gives a and b, with the first state read for a.
        if (seen.insert(id).second) states.emplace_back(id, state);
    }
    return states;
}

std::string answer(std::string_view input, const Probe& probe) {
    std::vector<std::string> ids;
    auto list = nlohmann::json::parse(input, nullptr, false);
    if (!list.is_discarded() && list.is_array()) {
        // One item that is not a string voids the whole list: ["a", 1] probes nothing and gives
        // {}.
        bool strings = true;
        for (const auto& item : list) strings = strings && item.is_string();
        if (strings)
            for (const auto& item : list) ids.push_back(item.get<std::string>());
    }
    try {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (auto& [id, state] : read(ids, probe)) out[id] = state;
        return escapingSlashes(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        // A throwing probe gives the same answer as unusable input.
        return "{}";
    }
}

}  // namespace corvane::AutomationState
