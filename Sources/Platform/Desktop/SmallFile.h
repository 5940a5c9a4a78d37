#pragma once
// Reading the desktop's small files (registrations, bundle property lists,
// process status) whole and bounded.

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::Desktop {

// The whole content of a regular file of at most `limit` bytes; nothing for a
// larger file or anything that is not a regular file. The open never blocks,
// so a fifo put in a file's place cannot hang the reader.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit, bool followLinks);

}  // namespace corvane::Desktop
