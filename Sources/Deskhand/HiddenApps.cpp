#include "Deskhand/HiddenApps.h"

#include <nlohmann/json.hpp>

#include "Deskhand/TextCase.h"

namespace corvane::HiddenApps {

const std::set<std::string>& bundleIds() {
    static const std::set<std::string> table = {
        "com.1password.1password",
        "com.agilebits.onepassword7",
        "com.apple.Passwords",
        "com.apple.keychainaccess",
        "com.bitwarden.desktop",
        "com.dashlane.Dashlane",
        "com.keepersecurity.passwordmanager",
        "com.lastpass.LastPass",
        "com.hicknhacksoftware.MacPass",
        "com.markmcguill.strongbox.mac",
        "in.sinew.Enpass-Desktop",
        "me.proton.pass.electron",
        "org.keepassxc.keepassxc",
    };
    return table;
}

const std::set<std::string>& lowered() {
    static const std::set<std::string> table = [] {
        std::set<std::string> out;
        for (const std::string& id : bundleIds()) out.insert(TextCase::lowered(id));
        return out;
    }();
    return table;
}

const std::vector<std::string>& words() {
    static const std::vector<std::string> table = {"title", "value", "window_title", "default_button"};
    return table;
}

bool isHidden(std::string_view bundleId) {
    return lowered().count(TextCase::lowered(bundleId)) != 0;
}

template <class Json>
Json guarded(Json reply, const std::vector<std::optional<std::string>>& owners) {
    for (const std::optional<std::string>& owner : owners) {
        if (!owner || !isHidden(*owner)) continue;
        for (const std::string& key : words()) {
            auto found = reply.find(key);
            if (found != reply.end()) *found = nullptr;
        }
        reply["hidden"] = true;
        return reply;
    }
    reply["hidden"] = false;
    return reply;
}

template nlohmann::json guarded(nlohmann::json, const std::vector<std::optional<std::string>>&);
template nlohmann::ordered_json guarded(nlohmann::ordered_json,
                                        const std::vector<std::optional<std::string>>&);

}  // namespace corvane::HiddenApps
