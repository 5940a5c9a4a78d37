#pragma once

// One request line from the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A rectangle in screenshot coordinates.
struct HelperRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const HelperRegion&) const = default;
};

struct HelperRequest {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::int64_t> maxWidth;
    std::optional<double> quality;
    std::optional<HelperRegion> region;
    std::optional<std::string> action;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> toX;
    std::optional<double> toY;
    std::optional<std::string> text;
    std::optional<std::string> keys;
    std::optional<std::string> modifiers;
    std::optional<std::string> direction;
    std::optional<std::int64_t> amount;
    std::optional<std::string> bundleId;

    bool operator==(const HelperRequest&) const = default;

    // The request on one line, or absent when the line is not one JSON object, lacks "id" or "type",
    // or holds a known field of the wrong type. Unknown keys are ignored; a null counts as absent.
    static std::optional<HelperRequest> decode(std::string_view line);

    // The "id" of a request line of which only the start is at hand: an integer under the key "id"
    // of the top-level object, counted only once what follows it shows that the number was not cut.
    static std::optional<std::int64_t> idIn(std::string_view start);
};

}  // namespace corvane
