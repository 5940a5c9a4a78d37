#pragma once

// corvane-host's command line: which deskhand to start and the one request to send it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::host {

struct Command {
    // The request line, without its "id"; empty for "watch", which sends nothing.
    nlohmann::ordered_json request;
    // "screenshot": where the picture goes.
    std::optional<std::string> picture;
    bool watch = false;
    // --deskhand PATH, when given.
    std::optional<std::string> deskhand;
};

struct UsageError {
    std::string message;
};

// `arguments` without the program name.
std::variant<Command, UsageError> parseCommand(const std::vector<std::string>& arguments);

extern const char* const usageText;

}  // namespace corvane::host
