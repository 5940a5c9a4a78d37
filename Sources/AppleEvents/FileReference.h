#pragma once
// File references that are not URLs ('alis', 'bmrk', 'fsrf', 'fss ') in our own
// format:
//
//   offset 0  4 bytes   magic "CVFR"
//   offset 4  1 byte    version, 1
//   offset 5  4 bytes   length N of the path, unsigned big-endian
//   offset 9  N bytes   the absolute path, UTF-8
//
// Nothing may follow the path. The record names a path; whether it resolves is
// up to the installed resolver (Coercion.h), as an alias may point at an item
// that has since moved or gone.

#include <optional>
#include <string>
#include <string_view>

#include "AppleEvents/Descriptor.h"

namespace corvane {

bool isFileReferenceType(OSType type);
// A file reference of the given type to an absolute path.
Descriptor makeFileReference(OSType type, std::string_view path);
// The path recorded in a file reference's data, if the data has our form.
std::optional<std::string> recordedPath(const Descriptor& reference);

// file:// URL text for an absolute path, percent-encoding all but unreserved
// characters and slashes; and a descriptor of type 'furl' with it.
std::string fileURLText(std::string_view path);
Descriptor fileURLFor(std::string_view path);
// The path of a file:// URL with an empty or "localhost" host, percent-decoded;
// nothing for other schemes, other hosts, or broken escapes.
std::optional<std::string> filePathFromURLText(std::string_view url);

}  // namespace corvane
