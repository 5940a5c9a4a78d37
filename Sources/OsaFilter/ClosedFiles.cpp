#include "OsaFilter/ClosedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_set>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/Text.h"
#include "Platform/Desktop/AliasFile.h"
#include "Platform/Desktop/TextFolding.h"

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

// Closed places and the paths judged against them mostly share a long
// leading part (the home folder) and differ near the end of the place, so
// the place's last character is compared first.
bool begins(std::string_view path, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (path.size() < prefix.size() || path[prefix.size() - 1] != prefix.back()) return false;
    return std::memcmp(path.data(), prefix.data(), prefix.size() - 1) == 0;
}

bool liesBeside(std::string_view path, std::string_view file) {
    return begins(path, file) && path.find('/', file.size()) == std::string_view::npos;
}

// The target a symbolic link holds, as written; nothing for anything else.
std::optional<std::string> linkTarget(const std::string& path) {
    if (OneLook* look = OneLook::current()) {
        if (auto target = look->linkTarget(path)) return std::string(*target);
        return std::nullopt;
    }
    const OneLook::Item item = itemAt(path);
    if (item.error != 0 || !S_ISLNK(item.mode)) return std::nullopt;
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool realpathExists(std::string_view path) {
    if (OneLook* look = OneLook::current()) return look->realpathOf(path).has_value();
    return realpathOf(std::string(path)).has_value();
}

// Whether resolving the item as an alias file could lead anywhere but to the
// item itself: only a link or a regular file of an alias file's size can. A
// folder, a small or large file and a missing item resolve to themselves or
// to nothing, and either ends the hops, so they are not opened.
bool mayLeadElsewhere(const std::string& path) {
    const OneLook::Item item = itemAt(path);
    if (item.error != 0) return false;
    if (S_ISLNK(item.mode)) return true;
    if (!S_ISREG(item.mode)) return false;
    const auto size = static_cast<size_t>(std::max<off_t>(item.size, 0));
    return size > AliasFile::magic.size() && size <= AliasFile::magic.size() + AliasFile::longestTarget;
}

// The components of a path put in front of those still to be walked, which
// are kept next one last.
void pushComponents(std::vector<std::string_view>& pending, std::string_view path) {
    const size_t before = pending.size();
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pending.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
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
    if (!begins(path, place)) return false;
    if (path.size() == place.size()) return true;
    return (!place.empty() && place.back() == '/') || path[place.size()] == '/';
}

bool isOnDataVolume(std::string_view path) {
    const std::string lower = Desktop::composedLowerCase(path);
    return lower == dataVolume || (lower.starts_with(dataVolume) && lower[dataVolume.size()] == '/');
}

std::optional<std::string> pathOfFileReference(const Descriptor& reference) {
    auto url = reference.coerced(DescType::fileURL);
    if (!url || url->storage() != Descriptor::Storage::bytes) return std::nullopt;
    auto path = filePathFromURLText(decodeUTF8(url->data()));
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return path;
}

bool isUnreadablePathText(const Descriptor& text) {
    auto utf8 = text.coerced(DescType::utf8Text);
    if (!utf8 || utf8->storage() != Descriptor::Storage::bytes) return true;
    const Bytes& data = utf8->data();
    const std::string decoded = decodeUTF8(data);
    // Replaced sequences change the bytes: the text was not UTF-8.
    if (!std::equal(decoded.begin(), decoded.end(), data.begin(), data.end(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        return true;
    return trimmed(decoded).size() > longestPathText;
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

std::optional<std::string> throughLinks(std::string_view path) {
    // Only a path that does not wholly exist can hide a dangling link: the
    // platform resolves every link of one that does.
    std::string made;
    const std::string_view absolute =
        path.starts_with('/') ? path : std::string_view(made = standardized(path));
    if (realpathExists(absolute)) return realPath(absolute);

    std::string resolved = "/";
    resolved.reserve(absolute.size() + 1);
    int hops = 0;
    // The walk goes name by name, so where it stands at the end of a
    // leading part of a tidy path is where a walk of that part ends: a look
    // keeps it, and the levels of a nested specifier, each a leading part
    // of the next, are walked once between them.
    OneLook* look = OneLook::current();
    if (look != nullptr && !look->tidy(absolute)) look = nullptr;
    size_t start = 0;
    if (look != nullptr) {
        if (const auto whole = look->walked(absolute)) return std::string(whole->resolved);
        const size_t slash = absolute.rfind('/');
        if (const auto folder = look->walked(std::string_view(absolute).substr(0, slash))) {
            resolved = folder->resolved;
            hops = folder->hops;
            start = slash;
        }
    }

    // Names are views into the path and into the link targets met, which
    // stay where they are while more are added.
    std::list<std::string> targets;
    std::vector<std::string_view> pending;
    pending.reserve(static_cast<size_t>(std::count(absolute.begin() + static_cast<std::ptrdiff_t>(start),
                                                   absolute.end(), '/')) +
                    1);
    pushComponents(pending, std::string_view(absolute).substr(start));
    // The names of the path itself still to walk, and the end of the last
    // one walked while the names its link brought in are still pending.
    size_t ownLeft = pending.size();
    size_t partEnd = std::string_view::npos;
    while (!pending.empty()) {
        const std::string_view name = pending.back();
        pending.pop_back();
        if (pending.size() < ownLeft) {
            ownLeft = pending.size();
            partEnd = static_cast<size_t>(name.data() + name.size() - absolute.data());
        }
        if (name == "..") {
            const size_t slash = resolved.rfind('/');
            resolved.resize(slash == std::string::npos || slash == 0 ? 1 : slash);
        } else if (!name.empty() && name != ".") {
            const size_t folder = resolved.size();
            if (resolved.back() != '/') resolved += '/';
            resolved.append(name);
            if (auto target = linkTarget(resolved)) {
                resolved.resize(folder);
                // A chain longer than the alias hops is not followed to its end.
                if (++hops > maxAliasHops) return std::nullopt;
                if (target->starts_with('/')) resolved.assign(1, '/');
                pushComponents(pending, targets.emplace_back(std::move(*target)));
            }
        }
        if (look != nullptr && partEnd != std::string_view::npos && pending.size() == ownLeft) {
            look->keepWalked(std::string_view(absolute).substr(0, partEnd), resolved, hops);
            partEnd = std::string_view::npos;
        }
    }
    return resolved;
}

std::optional<std::vector<std::string>> forms(std::string_view path) {
    std::vector<std::string> candidates;
    candidates.reserve(3);
    OneLook* const look = OneLook::current();
    const bool tidy = look != nullptr && look->tidy(path);
    candidates.push_back(tidy ? std::string(path) : standardized(path));
    // A form the one before already gives is not given twice: most paths
    // hold no link and are their own real path. Within a look that is told
    // without building it: a tidy path is its own real path when the part
    // of it that exists is.
    bool own = false;
    if (tidy) {
        const auto existing = look->firstExisting(path);
        own = existing.real == existing.part;
    } else if (look != nullptr) {
        const auto resolved = look->realpathOf(path);
        own = resolved && *resolved == candidates.back();
    }
    if (!own)
        if (std::string real = realPath(path); real != candidates.back())
            candidates.push_back(std::move(real));
    // Writing through a dangling link creates what it points to, so the
    // target counts although it does not exist yet. An absolute path that
    // wholly exists has no such link: through its links it is its real path.
    if (!path.starts_with('/') || !realpathExists(path)) {
        auto linked = throughLinks(path);
        if (!linked) return std::nullopt;
        if (*linked != candidates.back()) candidates.push_back(std::move(*linked));
    }
    for (int hop = 1; hop <= maxAliasHops; ++hop) {
        if (!mayLeadElsewhere(candidates.back())) break;
        auto resolved = AliasFile::resolve(candidates.back());
        if (!resolved) break;
        std::string real = realPath(*resolved);
        if (real == candidates.back()) break;
        candidates.push_back(std::move(real));
        // Whatever a longer chain ends at, it is not followed further.
        if (hop == maxAliasHops) return std::nullopt;
    }
    return candidates;
}

namespace {

using Forms = std::optional<std::vector<std::string>>;

// ASCII lowered eight bytes at a time: for bytes below 0x80 the sums below
// carry into no neighbour, and the high bit of each says whether it is at
// least 'A' and whether it is past 'Z'.
uint64_t loweredASCII(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t atLeastA = word + (0x80 - 'A') * ones;
    const uint64_t pastZ = word + (0x80 - 'Z' - 1) * ones;
    return word | (((atLeastA & ~pastZ) & (0x80 * ones)) >> 2);
}

// `folded` where the path is: plain ASCII, the common case, is lowered in place.
void foldInPlace(std::string& path) {
    constexpr uint64_t high = 0x8080808080808080ull;
    char* const text = path.data();
    const size_t size = path.size();
    size_t whole = size - size % 8;
    uint64_t seen = 0;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        seen |= word;
    }
    for (size_t i = whole; i < size; ++i) seen |= static_cast<unsigned char>(text[i]);
    if ((seen & high) != 0) {
        path = folded(path);
        return;
    }
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        word = loweredASCII(word);
        std::memcpy(text + i, &word, 8);
    }
    for (size_t i = whole; i < size; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    if (path == dataVolume)
        path.assign(1, '/');
    else if (isAtOrBelow(path, dataVolume))
        path.erase(0, dataVolume.size());
}

Forms foldedOnce(std::string_view path) {
    auto candidates = forms(path);
    if (candidates)
        for (auto& candidate : *candidates) foldInPlace(candidate);
    return candidates;
}

// The folded forms of a path handed to `judge`, from the thread's look
// when there is one, so that every check of a decision reads them once.
template <class Judge>
bool judgeFoldedForms(std::string_view path, const Judge& judge) {
    OneLook* look = OneLook::current();
    if (look == nullptr) return judge(foldedOnce(path));
    if (const Forms* known = look->foldedForms(path)) return judge(*known);
    return judge(look->keepFoldedForms(path, foldedOnce(path)));
}

}  // namespace

std::optional<std::vector<std::string>> foldedForms(std::string_view path) {
    Forms copy;
    judgeFoldedForms(path, [&](const Forms& forms) {
        copy = forms;
        return true;
    });
    return copy;
}

bool lies(std::string_view path, const Places& places) {
    return judgeFoldedForms(path, [&](const Forms& candidates) {
        if (!candidates) return true;
        return std::any_of(candidates->begin(), candidates->end(),
                           [&](const std::string& candidate) { return matches(candidate, places); });
    });
}

bool holds(std::string_view path, const Places& places) {
    if (places.empty()) return false;
    return judgeFoldedForms(path, [&](const Forms& candidates) {
        if (!candidates) return true;
        auto inside = [&](const std::string& entry) {
            for (const auto& candidate : *candidates) {
                if (candidate == "/") return true;
                if (entry.size() > candidate.size() && begins(entry, candidate) &&
                    entry[candidate.size()] == '/')
                    return true;
            }
            return false;
        };
        return std::any_of(places.within.begin(), places.within.end(), inside) ||
               std::any_of(places.beside.begin(), places.beside.end(), inside);
    });
}

bool mayLie(const ItemChain& chain, const Places& places) {
    if (chain.root) {
        std::string path;
        size_t size = chain.root->size();
        for (const auto& part : chain.parts) size += part.name.size() + 1;
        path.reserve(size);
        path = *chain.root;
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

namespace {

// What one walk of a descriptor keeps between its parameters: the chains read
// from specifiers, and room for the text of each path and the path itself.
struct Walk {
    ItemChain::Memory chains;
    std::string text;
    std::string path;
};

bool names(const Descriptor& descriptor, const Places& places, std::string_view home, int depth, Walk& walk) {
    if (depth > maxDepth) return true;
    const OSType type = descriptor.type();

    if (isFile(type)) {
        auto path = pathOfFileReference(descriptor);
        return !path || lies(*path, places);
    }
    if (isText(type)) {
        const auto text = plainText(descriptor, walk.text);
        if (!text) return false;
        const auto path = ClosedFiles::path(*text, home, walk.path);
        return path && lies(*path, places);
    }
    if (type == DescType::objectSpecifier) {
        if (const auto& chains = ItemChain::of(descriptor, home, walk.chains))
            for (const auto& chain : *chains)
                if (mayLie(chain, places)) return true;
        // Fall through: the specifier's fields are walked like any record's.
    }
    if (type != DescType::list && !descriptor.isRecord() && !descriptor.isAppleEvent()) return false;

    const auto count = descriptor.count();
    if (!count) return true;
    for (const auto& item : descriptor.items())
        if (names(item.value, places, home, depth + 1, walk)) return true;
    return false;
}

}  // namespace

bool names(const Descriptor& descriptor, const Places& places, std::string_view home, int depth) {
    Walk walk;
    return names(descriptor, places, home, depth, walk);
}

bool reaches(const Descriptor& event, const Places& places, std::string_view home) {
    if (places.empty()) return false;
    if (names(event, places, home, 0)) return true;
    auto subject = event.attribute(Keyword::subject);
    if (!subject) return false;
    return names(*subject, places, home, 0);
}

}  // namespace corvane::ClosedFiles
