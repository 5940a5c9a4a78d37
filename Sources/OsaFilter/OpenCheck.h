#pragma once
// Which open-document events to the Finder or System Events a bot may send:
// only those naming plain documents, never programs, scripts, installers,
// applications or types that carry macros. Also the reader of old-style colon
// paths (volume:folder:file) that every path reader shares.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/UniformType.h"

namespace corvane::OpenCheck {

inline constexpr OSType openClass = fourCC("aevt");
inline constexpr OSType openId = fourCC("odoc");
inline constexpr OSType usingKey = fourCC("usin");
// Alias files followed to find what a file finally is.
inline constexpr int mostAliasHops = 8;
// A type whose identifier contains this, in any letter case, carries macros.
inline constexpr std::string_view macroMark = "macroenabled";

// The applications whose open events this check judges, in lower case.
const std::array<std::string_view, 2>& openers();
// A file must conform to one of these to count as a document...
const std::array<UniformType, 12>& documents();
// ...and to none of these.
const std::array<UniformType, 6>& programs();

// True: refuse the event. Events other than an open to one of `openers` are
// not this check's business and pass.
bool refuses(const Descriptor& event, std::optional<std::string_view> bundleId, OSType eventClass,
             OSType eventId);

bool isPlainType(const UniformType& type);
// Judged by the extension of what the URL finally resolves to through alias
// files and links; the file's contents are never read. A missing file, a
// broken alias or a chain longer than `mostAliasHops` is no document.
bool isPlainDocument(std::string_view fileURL);
// Where a path finally leads through alias files and links, as the check
// judges it and the Finder opens it; nothing for a broken alias or a chain
// longer than `mostAliasHops`.
std::optional<std::string> finalPath(std::string_view path);

// The file URLs (as text) an open event's direct object names; nothing when it
// is missing or any item cannot be read as a file. `home` is the user's home
// folder, read from the desktop when not given.
std::optional<std::vector<std::string>> files(const Descriptor& event,
                                              std::optional<std::string_view> home = std::nullopt);
// The Finder's form for a file given by bare name without a container: the
// name on the user's Desktop, or the colon path when the name holds a colon.
std::optional<std::string> namedFile(const Descriptor& specifier,
                                     std::optional<std::string_view> home = std::nullopt);
// The path of that form, which the Finder resolves the same way: a name
// holding ":" is a colon path, any other a display name on the Desktop
// (`ClosedFiles::displayNamePieces`). Nothing for a name that names no item.
std::optional<std::string> pathOfBareName(std::string_view name, std::string_view home);

// volume:folder:file as a file URL (text): the startup volume's name, in any
// letter case (`Desktop::isStartupVolume`), stands for "/", any other first
// piece is a volume under /Volumes. Empty pieces are left out; a text of
// colons alone gives /Volumes. A "/" inside a piece is ":" in the file-system
// name, as the platform reads colon paths, never a further folder.
std::string colonPath(std::string_view text);
// The same, as the URL's path.
std::string pathOfColonPath(std::string_view text);

}  // namespace corvane::OpenCheck
