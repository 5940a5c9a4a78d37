#include "OsaFilter/AppStarter.h"

#include <climits>
#include <cstdlib>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/PathReading.h"
#include "OsaFilter/RefusedEvents.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane {

namespace {

// How long a launch may take before it counts as failed.
constexpr auto launchWait = std::chrono::seconds(30);

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

AppStarter::AppStarter(IsRunning isRunning, Resolve resolve, Open open, std::string home,
                       const std::vector<std::string>& grantedFolders)
    : isRunning(std::move(isRunning)),
      resolve(std::move(resolve)),
      open(std::move(open)),
      home(std::move(home)) {
    for (const auto& entry : grantedFolders)
        if (startsWith(entry, "/")) granted.push_back(ClosedFiles::folded(ClosedFiles::realPath(entry)));
}

AppStarter AppStarter::real(const std::vector<std::string>& granted) {
    return real(granted, Desktop::systemWorkspace(), Desktop::userHome());
}

AppStarter AppStarter::real(const std::vector<std::string>& granted, Desktop::Workspace& workspace,
                            const std::string& home) {
    return AppStarter(
        [&workspace](const std::string& bundleId) {
            return !workspace.runningApplications(bundleId).empty();
        },
        [&workspace](const std::string& bundleId) { return workspace.urlForApplication(bundleId); },
        [&workspace](const std::string& url) { return workspace.launchHidden(url, launchWait); },
        resolvedPath(home).value_or(home), granted);
}

AppStarter::Outcome AppStarter::start(const std::vector<std::string>& apps) const {
    for (const auto& bundleId : apps) {
        if (RefusedEvents::isClosed(bundleId)) return Outcome::notInstalled;
        if (isRunning(bundleId)) continue;
        const auto url = resolve(bundleId);
        if (!url) return Outcome::notInstalled;
        const auto urlPath = filePathFromURLText(*url);
        if (!urlPath) return Outcome::notInstalled;
        std::string path = ClosedFiles::standardized(*urlPath);
        if (auto real = resolvedPath(path)) path = *real;
        if (!isInstalled(path)) return Outcome::notInstalled;
        if (changeable(path)) return Outcome::changeable;
        if (!open(*url)) return Outcome::notInstalled;
    }
    return Outcome::started;
}

// Applications are started only from these folders, which every run closes
// to writes, so no script can have changed a bundle started here; `path` is a
// real path, so a link placed in one of them does not count. The launch
// itself refuses a bundle with a link leading out of it.
bool AppStarter::isInstalled(const std::string& path) const {
    if (startsWith(path, "/System/Volumes/Data/")) return false;
    return startsWith(path, "/Applications/") || startsWith(path, "/System/") ||
           startsWith(path, Desktop::Bundles::userApplicationFolder(home) + "/");
}

bool AppStarter::changeable(const std::string& path) const {
    const std::string f = ClosedFiles::folded(path);
    for (const auto& g : granted)
        if (f == g || startsWith(f, g + "/") || startsWith(g, f + "/") || g == "/") return true;
    return false;
}

}  // namespace corvane
