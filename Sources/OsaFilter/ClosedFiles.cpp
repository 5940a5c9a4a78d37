#include "OsaFilter/ClosedFiles.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "AppleEvents/FileReference.h"
#include "Platform/Desktop/AliasFile.h"

namespace corvane::ClosedFiles {

namespace {

constexpr std::string_view dataVolume = "/system/volumes/data";

// The last component as the platform names it: "/" for the root, trailing
// slashes not counted.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parentOf(std::string_view standardizedPath) {
    const size_t slash = standardizedPath.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(standardizedPath.substr(0, slash));
}

std::string appended(std::string path, std::string_view component) {
    if (path.empty() || path.back() != '/') path += '/';
    path.append(component);
    return path;
}

bool liesBeside(std::string_view path, std::string_view file) {
    return path.starts_with(file) && path.find('/', file.size()) == std::string_view::npos;
}

bool matches(const std::string& folded, const Places& places) {
    for (const auto& place : places.within)
        if (isAtOrBelow(folded, place)) return true;
    for (const auto& file : places.beside)
        if (liesBeside(folded, file)) return true;
    return false;
}

}  // namespace

bool isAtOrBelow(std::string_view path, std::string_view place) {
    if (!path.starts_with(place)) return false;
    if (path.size() == place.size()) return true;
    return (!place.empty() && place.back() == '/') || path[place.size()] == '/';
}

bool isOnDataVolume(std::string_view path) {
    std::string lower;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(path.data(), static_cast<int32_t>(std::min<size_t>(path.size(), INT32_MAX))));
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(composed);
    }
    text.toLower(icu::Locale::getRoot());
    text.toUTF8String(lower);
    return lower == dataVolume || (lower.starts_with(dataVolume) && lower[dataVolume.size()] == '/');
}

std::optional<std::string> pathOfFileReference(const Descriptor& reference) {
    auto url = reference.coerced(DescType::fileURL);
    if (!url || url->storage() != Descriptor::Storage::bytes) return std::nullopt;
    auto path = filePathFromURLText(decodeUTF8(url->data()));
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return path;
}

Places places(const std::vector<std::string>& paths, const std::vector<std::string>& files) {
    Places result;
    for (const auto& path : paths)
        if (path.starts_with('/')) result.within.push_back(folded(realPath(path)));

    for (const auto& file : files) {
        if (!file.starts_with('/')) continue;
        result.beside.push_back(folded(realPath(file)));
        // A closed file that is a link is closed under its own name too.
        const std::string written = standardized(file);
        if (written != "/")
            result.beside.push_back(folded(appended(realPath(parentOf(written)), lastComponent(written))));
    }
    std::sort(result.beside.begin(), result.beside.end());
    result.beside.erase(std::unique(result.beside.begin(), result.beside.end()), result.beside.end());
    return result;
}

bool lies(std::string_view path, const Places& places) {
    std::vector<std::string> candidates{standardized(path), realPath(path)};
    for (int hop = 1; hop <= maxAliasHops; ++hop) {
        auto resolved = AliasFile::resolve(candidates.back());
        if (!resolved) break;
        std::string real = realPath(*resolved);
        if (real == candidates.back()) break;
        candidates.push_back(std::move(real));
        // Whatever a longer chain ends at, it is not followed further.
        if (hop == maxAliasHops) return true;
    }
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const std::string& candidate) { return matches(folded(candidate), places); });
}

bool holds(std::string_view path, const Places& places) {
    const std::string candidates[] = {folded(standardized(path)), folded(realPath(path))};
    auto inside = [&](const std::string& entry) {
        for (const auto& candidate : candidates) {
            if (candidate == "/") return true;
            if (entry.size() > candidate.size() && entry.starts_with(candidate) &&
                entry[candidate.size()] == '/')
                return true;
        }
        return false;
    };
    return std::any_of(places.within.begin(), places.within.end(), inside) ||
           std::any_of(places.beside.begin(), places.beside.end(), inside);
}

bool mayLie(const ItemChain& chain, const Places& places) {
    if (chain.root) {
        std::string path = *chain.root;
        for (const auto& part : chain.parts) {
            switch (part.kind) {
                case ItemChain::Part::Kind::name:
                    path = appended(std::move(path), part.name);
                    break;
                case ItemChain::Part::Kind::any:
                    return lies(path, places) || holds(path, places);
            }
        }
        return lies(path, places);
    }

    // Only names are known: judge them by the names of the closed places.
    if (chain.parts.empty()) return false;
    std::unordered_set<std::string_view> closedNames;
    for (const auto& place : places.within) closedNames.insert(lastComponent(place));
    std::vector<std::string_view> closedFileNames;
    for (const auto& file : places.beside) closedFileNames.push_back(lastComponent(file));
    for (const auto& part : chain.parts) {
        switch (part.kind) {
            case ItemChain::Part::Kind::any:
                return true;
            case ItemChain::Part::Kind::name: {
                if (part.name == "..") return true;
                const std::string name = folded(part.name);
                if (closedNames.contains(name)) return true;
                for (std::string_view file : closedFileNames)
                    if (std::string_view(name).starts_with(file)) return true;
                break;
            }
        }
    }
    return false;
}

bool names(const Descriptor& descriptor, const Places& places, std::string_view home, int depth) {
    if (depth > maxDepth) return true;
    const OSType type = descriptor.type();

    if (isFile(type)) {
        auto path = pathOfFileReference(descriptor);
        return !path || lies(*path, places);
    }
    if (isText(type)) {
        auto text = descriptor.coerced(DescType::utf8Text);
        if (!text || text->storage() != Descriptor::Storage::bytes) return false;
        auto path = ClosedFiles::path(decodeUTF8(text->data()), home);
        return path && lies(*path, places);
    }
    if (type == DescType::objectSpecifier) {
        if (auto chains = ItemChain::of(descriptor, home, 0))
            for (const auto& chain : *chains)
                if (mayLie(chain, places)) return true;
        // Fall through: the specifier's fields are walked like any record's.
    }
    if (type != DescType::list && !descriptor.isRecord() && !descriptor.isAppleEvent()) return false;

    const auto count = descriptor.count();
    if (!count) return true;
    for (const auto& item : descriptor.items())
        if (names(item.value, places, home, depth + 1)) return true;
    return false;
}

bool reaches(const Descriptor& event, const Places& places, std::string_view home) {
    if (places.empty()) return false;
    if (names(event, places, home, 0)) return true;
    auto subject = event.attribute(Keyword::subject);
    if (!subject) return false;
    return names(*subject, places, home, 0);
}

}  // namespace corvane::ClosedFiles
