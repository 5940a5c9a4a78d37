#pragma once
// Reading paths the one way every check reads them: paths written as text in
// an event (absolute, tilde, file URL or colon path), the real path with its
// links resolved as far as it exists, and the folded form that comparisons
// with closed and granted places use on both sides.

#include <optional>
#include <string>
#include <string_view>

#include "AppleEvents/Descriptor.h"

namespace corvane::ClosedFiles {

// Text longer than this, in UTF-8 bytes, is never read as a path.
inline constexpr size_t longestPathText = 1024;

// The path a text parameter names, with `home` for "~" and "~/…"; nothing for
// prose, relative paths and file URLs without an absolute path.
std::optional<std::string> path(std::string_view inText, std::string_view home);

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
