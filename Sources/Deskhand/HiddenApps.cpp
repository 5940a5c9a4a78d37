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
        // Strongbox in each of its editions: the Mac-only ones, and the unified Mac and iPad builds
        // that the Mac runs under their own identifiers.
        "com.markmcguill.strongbox.mac",
        "com.markmcguill.strongbox.mac.pro",
        "com.markmcguill.strongbox",
        "com.markmcguill.strongbox.pro",
        "com.markmcguill.strongbox.business",
        "com.markmcguill.strongbox.graphene",
        "com.markmcguill.strongbox.scotus",
        "in.sinew.Enpass-Desktop",
        "me.proton.pass.electron",
        "org.keepassxc.keepassxc",
    };
    return table;
}

const std::set<std::string>& linuxIds() {
    // Lower case already. Every form counts: an application id, a desktop-file id, either part of
    // WM_CLASS, a Flatpak id or a Snap name is matched against the whole table, so an entry names
    // whichever forms the product's builds are known to carry.
    static const std::set<std::string> table = {
        // KeePassXC: Flatpak and application id, desktop-file id (org.keepassxc.KeePassXC); WM_CLASS
        // "keepassxc"/"KeePassXC" and its Snap name.
        "org.keepassxc.keepassxc", "keepassxc",
        // KeePass 2 under Mono: the Debian package's desktop file and window class, and the names
        // Mono's toolkit gives its windows.
        "keepass2", "keepass", "keepass.exe", "org.keepass.keepass",
        // KeePassX, KeePassXC's predecessor, still packaged.
        "keepassx", "org.keepassx.keepassx",
        // KeeWeb: its window class and Flatpak id.
        "keeweb", "net.antelle.keeweb",
        // Bitwarden: the Flatpak id is the Mac bundle identifier; "bitwarden" is its desktop file,
        // window class and Snap name.
        "com.bitwarden.desktop", "bitwarden",
        // 1Password: desktop file, window class ("1Password") and Snap name; the Flathub build's id.
        "1password", "com.onepassword.onepassword",
        // Enpass: desktop file, window class and Snap name.
        "enpass", "in.sinew.enpass-desktop",
        // Proton Pass: desktop file and window class of the .deb and .rpm builds, the Flatpak id.
        "proton-pass", "proton pass", "me.proton.pass",
        // Keeper: the Linux build's desktop file and window class, and its Snap name.
        "keeperpasswordmanager", "keeper password manager", "keeper-password-manager",
        // NordPass: Snap name and window class.
        "nordpass",
        // Password Safe (pwsafe).
        "pwsafe",
        // Buttercup.
        "buttercup",
        // QtPass, the graphical front of pass: desktop file and window class, its AppStream id.
        "qtpass", "org.qtpass.qtpass",
        // Passwords and Keys (Seahorse), GNOME's keyring manager: application and desktop-file id,
        // and the window class of older builds.
        "org.gnome.seahorse.application", "seahorse",
        // KWalletManager, KDE's wallet manager, in its Plasma 5 and 6 builds.
        "org.kde.kwalletmanager5", "org.kde.kwalletmanager6", "org.kde.kwalletmanager", "kwalletmanager5",
        "kwalletmanager",
        // Secrets (formerly Password Safe), GNOME's KeePass client: ids old and new, window class.
        "org.gnome.world.secrets", "org.gnome.passwordsafe", "gnome-passwordsafe", "secrets",
        // Authenticator apps keep one-time-password seeds, which are secrets too.
        "com.belmoussaoui.authenticator", "proton-authenticator", "me.proton.authenticator",
        // Dashlane, LastPass and Passbolt have no desktop build for Linux (their browser extensions
        // live inside the browser's windows), nor do Strongbox and MacPass: their Mac identifiers
        // above are all there is to match.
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
    const std::string low = TextCase::lowered(bundleId);
    return lowered().count(low) != 0 || linuxIds().count(low) != 0;
}

std::optional<std::string> hiddenAmong(const std::vector<std::string>& identifiers) {
    for (const std::string& id : identifiers)
        if (isHidden(id)) return id;
    return std::nullopt;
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
