#include "OsaFilter/WaitReport.h"

#include <nlohmann/json.hpp>

#include "OsaFilter/Wire.h"

namespace corvane::WaitReport {

Bytes line(const std::optional<std::string>& waiting) {
    std::string text;
    try {
        nlohmann::ordered_json j;
        j["waiting"] = waiting ? nlohmann::ordered_json(*waiting) : nlohmann::ordered_json(nullptr);
        text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        text = R"({"waiting":null})";
    }
    text += '\n';
    return Bytes(text.begin(), text.end());
}

void write(const std::optional<std::string>& waiting) {
    // A reader that went away must not end the broker: descriptor 2 is set so
    // that such a write fails instead of raising SIGPIPE.
    (void)Frame::writeAll(2, line(waiting));
}

}  // namespace corvane::WaitReport
