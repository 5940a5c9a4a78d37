#include "Deskhand/HelperRequest.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using Json = nlohmann::json;

// One field read: absent, present with a usable value, or present with the wrong type (which
// spoils the whole line).
template <typename T>
struct Field {
    bool bad = false;
    std::optional<T> value;
};

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

Field<std::int64_t> readInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return {};
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return {true, {}};
        return {false, value->get<std::int64_t>()};
    }
    // A number written with a fraction part or exponent is still an integer when it has no
    // fraction ("7.0"); a real fraction ("7.5") is the wrong type.
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (std::trunc(number) == number && number >= -9.2233720368547758e18 &&
            number < 9.2233720368547758e18)
            return {false, static_cast<std::int64_t>(number)};
    }
    return {true, {}};
}

Field<double> readNumber(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return {};
    if (!value->is_number()) return {true, {}};
    return {false, value->get<double>()};
}

Field<std::string> readText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return {};
    if (!value->is_string()) return {true, {}};
    return {false, value->get<std::string>()};
}

Field<HelperRegion> readRegion(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return {};
    if (!value->is_object()) return {true, {}};
    const auto x = readNumber(*value, "x"), y = readNumber(*value, "y");
    const auto width = readNumber(*value, "width"), height = readNumber(*value, "height");
    if (!x.value || !y.value || !width.value || !height.value) return {true, {}};
    return {false, HelperRegion{*x.value, *y.value, *width.value, *height.value}};
}

template <typename T>
bool take(Field<T> field, std::optional<T>& into) {
    into = std::move(field.value);
    return !field.bad;
}

}  // namespace

std::optional<HelperRequest> HelperRequest::decode(std::string_view line) {
    // The parser's own depth limit does not matter: a nested value of any depth is either ignored
    // (unknown key) or the wrong type, and the parse is iterative.
    const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    HelperRequest request;
    std::optional<std::int64_t> id;
    std::optional<std::string> type;
    const bool ok =
        take(readInteger(json, "id"), id) && take(readText(json, "type"), type) &&
        take(readInteger(json, "max_width"), request.maxWidth) &&
        take(readNumber(json, "quality"), request.quality) &&
        take(readRegion(json, "region"), request.region) && take(readText(json, "action"), request.action) &&
        take(readNumber(json, "x"), request.x) && take(readNumber(json, "y"), request.y) &&
        take(readNumber(json, "to_x"), request.toX) && take(readNumber(json, "to_y"), request.toY) &&
        take(readText(json, "text"), request.text) && take(readText(json, "keys"), request.keys) &&
        take(readText(json, "modifiers"), request.modifiers) &&
        take(readText(json, "direction"), request.direction) &&
        take(readInteger(json, "amount"), request.amount) &&
        take(readText(json, "bundle_id"), request.bundleId);
    if (!ok || !id || !type) return std::nullopt;
    request.id = *id;
    request.type = std::move(*type);
    return request;
}

}  // namespace corvane
