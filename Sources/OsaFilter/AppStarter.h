#pragma once
// Starts the applications a request names before the script child runs:
// hidden, without taking the focus, only from the standard application
// folders, and never from a folder where a bot can change files.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

namespace Desktop {
class Workspace;
}

struct AppStarter {
    enum class Outcome { started, notInstalled, changeable };

    using IsRunning = std::function<bool(const std::string& bundleId)>;
    // The file URL of the application bundle.
    using Resolve = std::function<std::optional<std::string>(const std::string& bundleId)>;
    // Launches the application at a file URL; true once it runs.
    using Open = std::function<bool(const std::string& applicationURL)>;

    // `granted` is kept as the folded real paths of its absolute entries.
    AppStarter(IsRunning isRunning, Resolve resolve, Open open, std::string home,
               const std::vector<std::string>& granted);

    // The production starter on the desktop's workspace.
    static AppStarter real(const std::vector<std::string>& granted);
    // The same over any workspace; `home` is the user's home folder as given.
    static AppStarter real(const std::vector<std::string>& granted, Desktop::Workspace& workspace,
                           const std::string& home);

    // Starts each application in order; the first that fails decides.
    Outcome start(const std::vector<std::string>& apps) const;

    IsRunning isRunning;
    Resolve resolve;
    Open open;
    std::string home;
    std::vector<std::string> granted;

  private:
    bool isInstalled(const std::string& path) const;
    bool changeable(const std::string& path) const;
};

}  // namespace corvane
