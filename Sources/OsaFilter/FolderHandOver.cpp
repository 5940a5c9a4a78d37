#include "OsaFilter/FolderHandOver.h"

#include <algorithm>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/Text.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/ResourceValues.h"

namespace corvane {

namespace {

std::vector<std::string> absoluteOnly(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
                 [](const std::string& entry) { return entry.starts_with('/'); });
    return kept;
}

// "/" followed by every non-empty name, so a final "/" adds no component.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joinedFirst(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t n = 0; n < count && n < parts.size(); ++n) {
        if (parts[n] == "/") {
            path.push_back('/');
            continue;
        }
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(parts[n]);
    }
    return path;
}

Desktop::Workspace& orSystem(Desktop::Workspace* workspace) {
    return workspace != nullptr ? *workspace : Desktop::systemWorkspace();
}

}  // namespace

FolderHandOver::FolderHandOver(const std::vector<std::string>& granted,
                               const std::vector<std::string>& closed, std::string home,
                               IsSandboxed isSandboxed, ProcessOf processOf, Desktop::Workspace* workspace)
    : granted_(absoluteOnly(granted)),
      closed_(absoluteOnly(closed)),
      home_(std::move(home)),
      isSandboxed_(std::move(isSandboxed)),
      processOf_(std::move(processOf)) {
    if (!isSandboxed_)
        isSandboxed_ = [workspace](const std::string& bundle) {
            return signatureIsSandboxed(bundle, orSystem(workspace));
        };
    if (!processOf_)
        processOf_ = [workspace](const std::string& bundle) -> pid_t {
            auto app = running(bundle, orSystem(workspace));
            return app ? app->pid : 0;
        };
}

void FolderHandOver::give(const Descriptor& before, const std::string& to, const Deliver& deliver) {
    if (granted_.empty()) return;
    std::vector<std::string> folders;
    for (const auto& path : paths(before, home_))
        if (auto found = folder(path, granted_, closed_)) folders.push_back(std::move(*found));
    if (folders.empty() || !sandboxFlag(to)) return;

    const pid_t process = processOf_(to);
    for (const auto& found : folders) {
        std::string key = std::to_string(process);
        key += '\0';
        key += found;
        if (given_.insert(std::move(key)).second) send(found, before, deliver);
    }
}

bool FolderHandOver::sandboxFlag(const std::string& bundleId) {
    const std::string key = lowercased(bundleId);
    if (auto known = sandboxed_.find(key); known != sandboxed_.end()) return known->second;
    const bool answer = isSandboxed_ && isSandboxed_(bundleId);
    sandboxed_.emplace(key, answer);
    return answer;
}

bool FolderHandOver::signatureIsSandboxed(const std::string& bundleId, Desktop::Workspace& workspace) {
    std::optional<std::string> url;
    if (auto app = running(bundleId, workspace)) url = app->bundleURL;
    if (!url) url = workspace.urlForApplication(bundleId);
    return url && isSandboxed(*url);
}

bool FolderHandOver::isSandboxed(std::string_view bundleURL) {
    auto path = filePathFromURLText(bundleURL);
    return path && Desktop::Bundles::isSandboxed(*path);
}

std::optional<Desktop::RunningApplication> FolderHandOver::running(const std::string& bundleId,
                                                                   Desktop::Workspace& workspace) {
    auto exact = workspace.runningApplications(bundleId);
    if (!exact.empty()) return exact.front();
    const std::string wanted = lowercased(bundleId);
    for (auto& app : workspace.runningApplications())
        if (lowercased(app.bundleId) == wanted) return app;
    return std::nullopt;
}

std::vector<std::string> FolderHandOver::paths(const Descriptor& in, std::string_view home) {
    std::vector<std::string> found;
    collect(in, home, 0, found);
    if (auto subject = in.attribute(Keyword::subject)) collect(*subject, home, 0, found);
    return found;
}

void FolderHandOver::collect(const Descriptor& descriptor, std::string_view home, int depth,
                             std::vector<std::string>& into) {
    if (depth > maxDepth) return;
    const OSType type = descriptor.type();
    if (ClosedFiles::isFile(type)) {
        if (auto path = ClosedFiles::pathOfFileReference(descriptor)) into.push_back(std::move(*path));
        return;
    }
    if (ClosedFiles::isText(type)) {
        auto text = descriptor.coerced(DescType::utf8Text);
        if (!text || text->storage() != Descriptor::Storage::bytes) return;
        if (auto path = ClosedFiles::path(decodeUTF8(text->data()), home)) into.push_back(std::move(*path));
        return;
    }
    if (!descriptor.isList() && !descriptor.isRecord() && !descriptor.isAppleEvent()) return;
    for (const auto& item : descriptor.items()) collect(item.value, home, depth + 1, into);
}

std::optional<std::string> FolderHandOver::folder(std::string_view forPath,
                                                  const std::vector<std::string>& granted,
                                                  const std::vector<std::string>& closed) {
    const std::string resolved = ClosedFiles::realPath(forPath);
    std::vector<std::string> closedFolded;
    closedFolded.reserve(closed.size());
    for (const auto& entry : closed) closedFolded.push_back(ClosedFiles::folded(entry));

    // The data volume's second name of every folder is never given.
    if (ClosedFiles::isOnDataVolume(resolved)) return std::nullopt;
    const std::string resolvedFolded = ClosedFiles::folded(resolved);
    for (const auto& place : closedFolded)
        if (ClosedFiles::isAtOrBelow(resolvedFolded, place)) return std::nullopt;

    const auto parts = components(resolved);
    for (const auto& entry : granted) {
        if (ClosedFiles::isOnDataVolume(entry)) continue;
        // A grant is what it names on this file system, byte for byte: on a
        // case-sensitive one ~/reports granted says nothing of ~/Reports.
        // (Closed places fold instead, so they may close more, never less.)
        const std::string grantedFolder = ClosedFiles::realPath(entry);
        if (!ClosedFiles::isAtOrBelow(resolved, grantedFolder)) continue;
        // From the granted folder itself down to the path's own folder.
        for (size_t count = components(grantedFolder).size(); count < parts.size(); ++count) {
            std::string candidate = joinedFirst(parts, count);
            if (isPlainFolder(candidate, closedFolded)) return candidate;
        }
    }
    return std::nullopt;
}

bool FolderHandOver::isPlainFolder(const std::string& path, const std::vector<std::string>& closed) {
    const std::string pathFolded = ClosedFiles::folded(path);
    for (const auto& place : closed)
        if (ClosedFiles::isAtOrBelow(pathFolded, place) || ClosedFiles::isAtOrBelow(place, pathFolded))
            return false;
    const auto values = Desktop::resourceValues(path);
    return values && values->isDirectory && !values->isVolume && !values->isPackage;
}

void FolderHandOver::send(const std::string& folder, const Descriptor& like, const Deliver& deliver) {
    auto address = like.attribute(Keyword::address);
    if (!address || !deliver) return;
    Descriptor event = Descriptor::appleEvent(eventClass, eventId, *address, -1, 0);
    std::string url = fileURLText(folder);
    if (!url.ends_with('/')) url += '/';
    event.put(Keyword::directObject, Descriptor::fileURL(url));
    Descriptor reply;
    deliver(event, reply, sendMode, timeoutTicks);
}

}  // namespace corvane
