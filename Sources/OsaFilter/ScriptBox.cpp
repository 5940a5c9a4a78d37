#include "OsaFilter/ScriptBox.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "OsaFilter/Wire.h"
#include "Platform/Sandbox/Sandbox.h"

namespace corvane {

namespace {

std::optional<std::string> systemRealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// realpath, or the path unchanged when it cannot be resolved.
std::string realOrUnchanged(const std::string& path) {
    return systemRealPath(path).value_or(path);
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Removes "." components and resolves ".." ones by text.
std::string standardized(const std::vector<std::string>& parts) {
    std::vector<std::string> kept;
    for (const auto& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string path;
    for (const auto& part : kept) path += "/" + part;
    return path.empty() ? "/" : path;
}

// A closed place's real path: realpath when the place exists, otherwise its longest existing leading
// part resolved and the rest appended as written. A closed place that does not exist yet under a
// symbolic link (a folder still to be made, under /tmp -> /private/tmp) would otherwise be written
// through the link, where a sandbox that matches resolved paths never meets it and the place would
// stay open. Relative paths are left as realpath leaves them.
std::string closedRealPath(const std::string& path) {
    if (auto real = systemRealPath(path)) return *real;
    if (path.empty() || path.front() != '/') return path;
    std::vector<std::string> parts = components(path);
    std::vector<std::string> missing;
    while (!parts.empty()) {
        missing.push_back(parts.back());
        parts.pop_back();
        if (auto real = systemRealPath(standardized(parts))) {
            std::vector<std::string> whole = components(*real);
            whole.insert(whole.end(), missing.rbegin(), missing.rend());
            return standardized(whole);
        }
    }
    return standardized(components(path));
}

std::string quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '"') {
            text += "\\\"";
        } else {
            text += c;
        }
    }
    text += '"';
    return text;
}

}  // namespace

std::vector<std::string> ScriptBox::libraryFolders(const std::string& home) {
    return {home + "/Library/Script Libraries", "/Library/Script Libraries",
            "/Network/Library/Script Libraries"};
}

std::vector<std::string> ScriptBox::temporaryFolders() {
    const char* value = std::getenv("TMPDIR");
    return temporaryFoldersNamed(value != nullptr ? value : "");
}

std::vector<std::string> ScriptBox::temporaryFoldersNamed(const std::string& folder) {
    // The broker makes a folder for each run and names it in TMPDIR. The system's temporary folder
    // itself holds other programs' files (and, in tests, whole homes), so without a folder of its own
    // the script writes no temporary files at all.
    if (folder.empty() || folder.front() != '/') return {};
    auto real = systemRealPath(folder);
    if (!real) return {};
    return {*real};
}

std::vector<std::string> ScriptBox::besideForms(const std::vector<std::string>& paths) {
    std::vector<std::string> forms;
    auto add = [&forms](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    for (const auto& path : paths) {
        if (path.empty() || path.front() != '/') continue;
        std::vector<std::string> parts = components(path);
        add(closedRealPath(path));
        if (parts.empty()) continue;
        const std::string name = parts.back();
        parts.pop_back();
        const std::string folder = closedRealPath(standardized(parts));
        add(folder == "/" ? "/" + name : folder + "/" + name);
    }
    return forms;
}

std::string ScriptBox::profile(const std::string& home, const std::vector<std::string>& closedReads,
                               const std::vector<std::string>& closedWrites,
                               const std::vector<std::string>& closedFiles,
                               const std::vector<std::string>& grantedFolders) {
    return profileWith(home, closedReads, closedWrites, closedFiles, grantedFolders, temporaryFolders());
}

std::string ScriptBox::profileWith(const std::string& home, const std::vector<std::string>& closedReads,
                                   const std::vector<std::string>& closedWrites,
                                   const std::vector<std::string>& closedFiles,
                                   const std::vector<std::string>& grantedFolders,
                                   const std::vector<std::string>& temporaries) {
    std::string text =
        "(version 1)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)"
        "(deny process-info* (target others))";
    for (const auto& folder : libraryFolders(home)) {
        text += "(deny file-read* (subpath " + quoted(folder) + "))";
    }
    std::string writable;
    auto addWritable = [&writable](const std::string& folder) {
        if (folder.empty()) return;
        writable += "(subpath " + quoted(folder) + ") ";
    };
    for (const auto& folder : grantedFolders) addWritable(folder);
    for (const auto& folder : temporaries) addWritable(folder);
    text += "(deny file-write* (require-not (require-any " + writable + std::string(devices) + ")))";
    for (const auto& path : closedReads)
        text += "(deny file-read* file-write* (subpath " + quoted(path) + "))";
    for (const auto& path : closedFiles) {
        text += "(deny file-read* file-write* (regex (string-append \"^\" (regex-quote " + quoted(path) +
                ") \"[^/]*$\")))";
    }
    for (const auto& path : closedWrites) text += "(deny file-write* (subpath " + quoted(path) + "))";
    return text;
}

std::string ScriptBox::resolvedProfile(const std::string& home, const std::vector<std::string>& closedReads,
                                       const std::vector<std::string>& closedWrites,
                                       const std::vector<std::string>& closedFiles,
                                       const std::vector<std::string>& grantedFolders,
                                       const std::vector<std::string>& temporaries) {
    const std::string realHome = realOrUnchanged(home);
    std::vector<std::string> reads;
    for (const auto& path : closedReads) reads.push_back(closedRealPath(path));
    std::vector<std::string> writes;
    for (const auto& path : closedWrites) writes.push_back(closedRealPath(path));
    // A granted folder that does not exist when the sandbox is applied could get no rule anyway (a
    // rule is placed on what exists), so it is left out rather than written in a form the profile
    // cannot hold ("/Work/", "/a/../b"), which would keep every script from running.
    std::vector<std::string> granted;
    for (const auto& path : grantedFolders) {
        if (path.empty() || path.front() != '/') continue;
        if (auto real = systemRealPath(path)) granted.push_back(std::move(*real));
    }
    return profileWith(realHome, reads, writes, besideForms(closedFiles), granted, temporaries);
}

std::optional<std::vector<std::uint8_t>> ScriptBox::prepare(
    Sandbox::Preparation& preparation, int child, const std::string& temporaryFolder, const std::string& home,
    const std::vector<std::string>& closedReads, const std::vector<std::string>& closedWrites,
    const std::vector<std::string>& closedFiles, const std::vector<std::string>& grantedFolders) {
    const std::string text = resolvedProfile(home, closedReads, closedWrites, closedFiles, grantedFolders,
                                             temporaryFoldersNamed(temporaryFolder));
    const auto plan = Sandbox::planFor(text, child);
    const auto* compiled = std::get_if<Sandbox::SandboxPlan>(&plan);
    if (compiled == nullptr || preparation.fill(*compiled)) return std::nullopt;
    // The ABI the rule set was made for, then the filter program.
    Bytes body;
    appendNumber(body, preparation.abi());
    body.insert(body.end(), preparation.filter().begin(), preparation.filter().end());
    return body;
}

bool ScriptBox::enter(int ruleset, int from) {
    // The scripting component then looks for script libraries only in its standard folders, which the
    // profile closes.
    unsetenv("OSA_LIBRARY_PATH");
    const auto prepared = Frame::read(from);
    ::close(from);
    bool entered = false;
    if (prepared && prepared->kind == FrameKind::sandbox) {
        const auto abi = number(prepared->body, 0);
        entered = abi && !Sandbox::enter(ruleset, *abi, std::span(prepared->body).subspan(4)).has_value();
    }
    ::close(ruleset);
    return entered;
}

}  // namespace corvane
