/*
 * Picks the application in front from the session's JSON store and a list of candidates. A store
 * that cannot be read becomes an empty object, so the later lookups find no keys and the order of
 * the list decides.
 */
#include "Platform/Desktop/FrontApplication.h"

#include "Platform/Desktop/SmallFile.h"

namespace corvane::Desktop {

namespace {

constexpr size_t maxStoreSize = 1 << 20;

}  // namespace

nlohmann::json sessionStore(const std::string& sessionFolder) {
    auto text = readSmallFile(sessionFolder + "/session.json", maxStoreSize, /*followLinks=*/false);
    if (!text) return nlohmann::json::object();
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
    return j;
}

bool namesProcess(const nlohmann::json& key, pid_t pid, uint64_t started) {
    if (!key.is_object()) return false;
    const auto keyPid = key.find("pid");
    const auto keyStarted = key.find("started");
    // The type checks must come before get, which throws on a value of another type. A negative
    // start time is not unsigned and so never matches.
    return keyPid != key.end() && keyStarted != key.end() && keyPid->is_number_integer() &&
           keyPid->get<long long>() == pid && keyStarted->is_number_unsigned() &&
           keyStarted->get<uint64_t>() == started;
}

bool isHidden(const nlohmann::json& store, pid_t pid, uint64_t started) {
    const auto hidden = store.find("hidden");
    if (hidden == store.end() || !hidden->is_array()) return false;
    for (const auto& key : *hidden)
        if (namesProcess(key, pid, started)) return true;
    return false;
}

std::optional<size_t> frontIndex(const nlohmann::json& store, const std::vector<FrontCandidate>& running) {
    // The recorded application wins even if it is also listed as hidden; only the fallback below
    // looks at that list.
    if (const auto named = store.find("frontmost"); named != store.end())
        for (size_t i = 0; i < running.size(); ++i)
            if (!running[i].backgroundOnly && namesProcess(*named, running[i].pid, running[i].started))
                return i;
    // The test runs before the decrement, so the unsigned index goes from size - 1 down to 0 and
    // an empty list skips the loop.
    for (size_t i = running.size(); i-- > 0;)
        if (!running[i].backgroundOnly && !isHidden(store, running[i].pid, running[i].started)) return i;
    return std::nullopt;
}

}  // namespace corvane::Desktop
