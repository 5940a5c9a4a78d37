#include "Platform/Desktop/ApplicationNames.h"

#include <algorithm>

#include "Platform/Desktop/Bundle.h"

namespace corvane::Desktop::ApplicationNames {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

std::optional<std::string> bundleIdNamed(const std::string& name, Workspace& workspace,
                                         const std::string& home) {
    std::string wanted = lower(name);
    if (wanted.ends_with(".app")) wanted.resize(wanted.size() - 4);
    if (wanted.empty()) return std::nullopt;
    for (const auto& app : workspace.runningApplications())
        if (app.localizedName && lower(*app.localizedName) == wanted) return app.bundleId;
    auto bundle = Bundles::findNamed(Bundles::applicationFolders(home), wanted);
    if (!bundle) return std::nullopt;
    return bundle->identifier;
}

std::optional<std::string> nameOf(const std::string& bundleId, Workspace& workspace,
                                  const std::string& home) {
    const std::string wanted = lower(bundleId);
    if (wanted.empty()) return std::nullopt;
    for (const auto& app : workspace.runningApplications())
        if (app.localizedName && lower(app.bundleId) == wanted) return app.localizedName;
    auto bundle = Bundles::find(Bundles::applicationFolders(home), bundleId);
    if (!bundle) return std::nullopt;
    return bundle->localizedName();
}

bool isRunning(const std::string& bundleId, Workspace& workspace) {
    if (!workspace.runningApplications(bundleId).empty()) return true;
    const std::string wanted = lower(bundleId);
    const auto all = workspace.runningApplications();
    return std::any_of(all.begin(), all.end(),
                       [&](const RunningApplication& app) { return lower(app.bundleId) == wanted; });
}

bool launch(const std::string& bundleId, Workspace& workspace, std::chrono::milliseconds wait) {
    const auto url = workspace.urlForApplication(bundleId);
    return url && workspace.launchHidden(*url, wait);
}

}  // namespace corvane::Desktop::ApplicationNames
