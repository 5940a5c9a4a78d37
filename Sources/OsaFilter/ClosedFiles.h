#pragma once
// Closed places: the folders and files a request keeps away from the script,
// and whether an Apple event can reach one of them in any form a file can
// take inside an event (file URL, alias, bookmark, path text, colon path,
// object specifier). Doubt about a file reference counts against the script;
// doubt about text does not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/ItemChain.h"
#include "OsaFilter/PathReading.h"

namespace corvane::ClosedFiles {

// The closed places in comparison form (folded real paths).
struct Places {
    // Closed folders and paths, in request order: a path lies in one when it
    // equals it or continues it with "/".
    std::vector<std::string> within;
    // Closed files, sorted and without duplicates: a path lies beside one when
    // it begins with it and the rest holds no "/" (the file, and every name in
    // its folder that begins with the file's name).
    std::vector<std::string> beside;

    bool empty() const { return within.empty() && beside.empty(); }
    bool operator==(const Places&) const = default;
};

// Descriptors nested deeper than this count as reaching.
inline constexpr int maxDepth = 32;
// Alias files followed one after another; a chain still going counts as inside.
inline constexpr int maxAliasHops = 8;

// Entries that are not absolute paths are ignored.
Places places(const std::vector<std::string>& paths, const std::vector<std::string>& files);

// Whether the event (its parameters, nested lists and records, and its
// subject) can reach a place. No work at all when `places` is empty.
bool reaches(const Descriptor& event, const Places& places, std::string_view home);

// A path, through its links and alias files, lies in or beside a place.
bool lies(std::string_view path, const Places& places);
// A folder, through its links and alias files, has a place inside it.
bool holds(std::string_view path, const Places& places);
// The paths that a path stands for: as written, with its links resolved,
// through links whose targets do not exist yet, and through alias files, in
// that order, a form equal to the one before left out; nothing when links or
// aliases chain on past the hop limit.
std::optional<std::vector<std::string>> forms(std::string_view path);
// The same forms folded for comparison; read once per path within a look.
std::optional<std::vector<std::string>> foldedForms(std::string_view path);
// The path with every symbolic link followed, also one whose target does not
// exist yet (the missing rest kept as written); nothing past the hop limit.
std::optional<std::string> throughLinks(std::string_view path);
// An item chain may lie in a place.
bool mayLie(const ItemChain& chain, const Places& places);
// One descriptor of an event can reach a place.
bool names(const Descriptor& descriptor, const Places& places, std::string_view home, int depth);

// The path of a file reference ('furl', 'alis', ...) coerced to a file URL;
// nothing when it does not coerce or is no file URL with an absolute path.
std::optional<std::string> pathOfFileReference(const Descriptor& reference);

// A text descriptor the path reader never reads as a path although an
// application might: too long, not UTF-8, or not text at all.
bool isUnreadablePathText(const Descriptor& text);

// The path composed and lower-cased lies on the data volume ("/System/Volumes/Data"
// or below), where a second name of every user file lives.
bool isOnDataVolume(std::string_view path);

// `path` equals `place` or lies below it; a place ending in "/" is not doubled.
bool isAtOrBelow(std::string_view path, std::string_view place);

}  // namespace corvane::ClosedFiles
