#pragma once
// Alias files of the desktop: a small regular file that stands for another
// file or folder, as the Finder's "make alias" leaves one. The format:
//
//   offset 0   16 bytes  magic "corvane-alias 1\n" (the 1 is the version)
//   offset 16  N bytes   the target's absolute path, UTF-8, 1 <= N <= 4096,
//                        no NUL byte; nothing follows it
//
// A file is an alias file by its contents alone, whatever its name. A file
// that begins with the magic but breaks the rest is a broken alias: it
// resolves to nothing, never to itself.
//
// Symbolic links count as alias files: a link resolves to the real path of
// what it finally points to. Resolution never shows anything to the user and
// never mounts a volume; it follows one hop only (an alias file, or a chain of
// links), so callers that follow chains count the hops.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::AliasFile {

inline constexpr std::string_view magic = "corvane-alias 1\n";
inline constexpr size_t longestTarget = 4096;

// The target recorded in an alias file's contents; nothing when the bytes do
// not begin with the magic or break the format after it.
struct Parsed {
    bool isAlias = false;
    std::optional<std::string> target;  // only for an alias that is well formed
};
Parsed parse(std::span<const unsigned char> contents);

// What the item at `path` resolves to: the target of an alias file when that
// target exists, the real target of a symbolic link, the path itself for any
// other existing file or folder, and nothing for a missing path, a broken
// alias, a dangling link or an alias whose target is gone.
std::optional<std::string> resolve(const std::string& path);

// Writes an alias file at `path` for `target` (an absolute path); false when
// the target is not absolute or the file cannot be written.
bool write(const std::string& path, std::string_view target);

}  // namespace corvane::AliasFile
