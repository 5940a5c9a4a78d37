#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The fields of an "input" request that planning reads; points are picture coordinates.
struct InputRequest {
    std::string action;  // empty when the request names none
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> toX;
    std::optional<double> toY;
    std::optional<std::string> text;
    std::optional<std::string> keys;
    std::optional<std::string> modifiers;
    std::optional<std::string> direction;
    std::optional<std::int64_t> amount;
};

enum class InputFault {
    badRequest,  // a needed field is missing, or a name is not known
    refused,     // a known but forbidden key combination
};

}  // namespace corvane
