#include "HostKit/SessionState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/Desktop/FrontApplication.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/SessionFolder.h"

namespace corvane::HostKit::SessionState {

namespace {

constexpr const char* storeName = "/session.json";

// The same reading the script's own process and System Events use for the front.
nlohmann::json load(const std::string& folder) {
    return Desktop::sessionStore(folder);
}

}  // namespace

nlohmann::json read() {
    auto folder = Desktop::trustedSessionFolder();
    if (!folder) return nlohmann::json::object();
    return load(*folder);
}

bool update(const std::function<void(nlohmann::json&)>& change) {
    auto folder = Desktop::makeSessionFolder();
    if (!folder) return false;
    const int lock =
        open((*folder + "/session.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return false;
    flock(lock, LOCK_EX);
    nlohmann::json store = load(*folder);
    change(store);
    const std::string path = *folder + storeName;
    const std::string temporary = path + ".new";
    const std::string text = store.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    bool ok = false;
    const int fd = open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = close(fd) == 0 && ok;
    }
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    close(lock);
    return ok;
}

nlohmann::json processKey(pid_t pid) {
    return {{"pid", pid}, {"started", Desktop::Registrations::startTime(pid).value_or(0)}};
}

bool isSameProcess(const nlohmann::json& key, pid_t pid) {
    if (!key.is_object() || !key.contains("pid") || !key.contains("started")) return false;
    const auto started = Desktop::Registrations::startTime(pid);
    return key["pid"].is_number_integer() && key["pid"].get<long long>() == pid && started &&
           key["started"].is_number_unsigned() && key["started"].get<uint64_t>() == *started;
}

bool bringToFront(pid_t pid) {
    return update([pid](nlohmann::json& store) {
        store["frontmost"] = processKey(pid);
        // What comes to the front is shown.
        if (store.contains("hidden") && store["hidden"].is_array()) {
            auto& hidden = store["hidden"];
            for (auto it = hidden.begin(); it != hidden.end();)
                it = isSameProcess(*it, pid) ? hidden.erase(it) : it + 1;
        }
    });
}

}  // namespace corvane::HostKit::SessionState
