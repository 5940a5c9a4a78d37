#pragma once
// Reading paths the one way every check reads them: paths written as text in
// an event (absolute, tilde, file URL or colon path), names of items given in
// specifiers, the real path with its links resolved as far as it exists, and
// the folded form that comparisons with closed and granted places use on both
// sides. The desktop's applications read their events with these same
// functions, so that what the gate judged is what they touch.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane::ClosedFiles {

// Text longer than this, in UTF-8 bytes, is never read as a path.
inline constexpr size_t longestPathText = 1024;

// The path a text parameter names, with `home` for "~" and "~/…"; nothing for
// prose, relative paths and file URLs without an absolute path.
std::optional<std::string> path(std::string_view inText, std::string_view home);

// The path an application takes from an event parameter: a file reference by
// its file URL, text by `path(inText:home:)`; nothing for any other kind. It
// gives nothing where the gate's reading and the file system's could part:
// text or URL data that is not UTF-8 (the gate reads a replacement
// character where the file system would take the raw bytes) and a path
// holding a NUL (the file system would stop there).
std::optional<std::string> pathOfParameter(const Descriptor& parameter, std::string_view home);

// A descriptor's text when it coerces to UTF-8 and its bytes are UTF-8
// throughout; nothing otherwise.
std::optional<std::string> strictText(const Descriptor& of);

// A name given to an item in a specifier, read as the platform reads a display
// name: it is split at ":", each piece one folder further down; empty pieces
// and "." are left out; "/" inside a piece is ":" in the file-system name.
// Nothing for a name with a ".." piece or a NUL, which names no item below
// its container. The pieces may be none (the name was only colons or dots).
std::optional<std::vector<std::string>> displayNamePieces(std::string_view name);

// A piece of a colon path or display name as the file-system name it stands
// for: each "/" becomes ":".
std::string fileSystemName(std::string_view piece);

// Descriptor types that name a file and coerce to 'furl'.
bool isFile(OSType type);
// Descriptor types that carry text and coerce to 'utf8'.
bool isText(OSType type);

// The path with the links of its longest existing leading part resolved and
// the rest kept as written, made absolute and standardized by text.
std::string realPath(std::string_view path);

// The comparison form: NFC, lower case (root locale, full mapping), and the
// data-volume prefix "/System/Volumes/Data" counting as nothing.
std::string folded(std::string_view path);

// A descriptor's data; nothing for a descriptor that holds no plain bytes (a
// list, a record, an event). An empty descriptor gives an empty buffer.
std::optional<Bytes> bytes(const Descriptor& of);

// The path of a file URL written as text (the host is ignored; a query or
// fragment is cut; escapes that do not decode stay as written); nothing when
// the result is not absolute.
std::optional<std::string> pathOfFileURL(std::string_view url);

// A path made absolute against the working folder, with "." and empty
// components removed and ".." resolved by text; links are not looked at.
std::string standardized(std::string_view path);

}  // namespace corvane::ClosedFiles
