/*
 * Takes the path out of a save event, and later turns a list of such paths into the short report
 * of an answer. The functions share no state, so the caller keeps the paths in between.
 */
#include "OsaFilter/SaveTargets.h"

#include <sys/stat.h>

#include <unordered_set>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/PathReading.h"

namespace corvane::SaveTargets {

std::optional<std::string> target(const Descriptor& of, OSType eventClassCode, OSType eventIdCode,
                                  std::string_view home) {
    if (eventClassCode != eventClass || eventIdCode != eventId) return std::nullopt;
    const Descriptor* file = of.find(fileKey);
    if (file == nullptr) return std::nullopt;
    if (ClosedFiles::isFile(file->type())) {
        const auto url = file->coerced(DescType::fileURL);
        if (!url) return std::nullopt;
        const auto data = ClosedFiles::bytes(*url);
        if (!data) return std::nullopt;
        return filePathFromURLText(decodeUTF8(*data));
    }
    if (ClosedFiles::isText(file->type())) {
        const auto text = file->coerced(DescType::utf8Text);
        if (!text) return std::nullopt;
        const auto data = ClosedFiles::bytes(*text);
        if (!data) return std::nullopt;
        return ClosedFiles::path(decodeUTF8(*data), home);
    }
    return std::nullopt;
}

std::optional<std::vector<SavedFile>> saved(const std::vector<std::string>& paths) {
    std::vector<SavedFile> files;
    // The views point into the strings of paths, which outlive the set.
    std::unordered_set<std::string_view> seen;
    for (const std::string& path : paths) {
        // The limit counts distinct paths: 25 entries that name 15 files give 15.
        if (files.size() == mostReported) break;
        if (!seen.insert(path).second) continue;
        struct stat info {};
        // stat follows symbolic links, so a link whose target is gone is reported as not there.
        files.push_back(SavedFile{path, stat(path.c_str(), &info) == 0});
    }
    if (files.empty()) return std::nullopt;
    return files;
}

}  // namespace corvane::SaveTargets
