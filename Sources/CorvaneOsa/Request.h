#pragma once
// The request the host writes to corvane-osa's standard input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct Request {
    std::string language;
    std::string source;
    int64_t timeout_seconds = 0;
    std::optional<std::vector<std::string>> apps;
    std::optional<std::vector<std::string>> closed_reads;
    std::optional<std::vector<std::string>> closed_files;
    std::optional<std::vector<std::string>> closed_writes;
    std::optional<std::vector<std::string>> granted_folders;
    std::optional<bool> read_only;
    std::optional<bool> screen_on;

    // Nothing when the bytes are not a JSON object with the required keys and
    // every known key of the right type (null counts as absent).
    static std::optional<Request> decode(std::string_view json);
};

}  // namespace corvane
