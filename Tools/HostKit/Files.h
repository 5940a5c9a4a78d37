#pragma once
// What the desktop's applications share about files: reading a file
// reference or a path written as text out of a descriptor, and giving items,
// dates and missing values back the way replies carry them. Paths are read
// with the gate's own reader (OsaFilter/PathReading), never a reading of
// their own: a path the two read apart is one the gate judged and the
// application did not touch.

#include <ctime>
#include <optional>
#include <string>

#include "AppleEvents/Descriptor.h"

namespace corvane::HostKit::Files {

// The name the startup disk goes by in replies: the session's startup
// volume, the one colon paths are read against.
std::string startupDiskName();

// The absolute path a file reference ('furl', 'alis', …) or a text names
// (`ClosedFiles::pathOfParameter`). Nothing for text the gate does not read
// as a path: too long, not UTF-8, relative or prose.
std::optional<std::string> pathOf(const Descriptor& d, const std::string& home);

// A file URL descriptor for an item; folders in directory form.
Descriptor item(const std::string& path);
// 'ldt ': seconds since the start of 1904.
Descriptor date(std::time_t time);
std::optional<std::time_t> timeOf(const Descriptor& d);
Descriptor missingValue();

// The real path of an existing item, or of the folder a new item would go
// in followed by its name; nothing when neither exists.
std::optional<std::string> resolved(const std::string& path);
bool isDirectory(const std::string& path);
bool exists(const std::string& path);
// The last path component.
std::string nameOf(const std::string& path);
std::string parentOf(const std::string& path);

}  // namespace corvane::HostKit::Files
