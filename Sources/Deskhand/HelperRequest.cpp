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

// Walks the start of a line up to the first member after a top-level "id", or the object's end.
class IdFinder : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::int64_t> found;

    bool null() override { return scalar({}); }
    bool boolean(bool) override { return scalar({}); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override {
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return scalar({});
        return scalar(static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (std::trunc(value) == value && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)
            return scalar(static_cast<std::int64_t>(value));
        return scalar({});
    }
    bool string(string_t&) override { return scalar({}); }
    bool binary(binary_t&) override { return scalar({}); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override {
        // A line that is not an object has no id.
        return depth_ > 0 && open();
    }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        if (settle()) return false;
        idNext_ = name == "id";
        return true;
    }
    bool end_object() override {
        if (depth_-- == 1) settle();
        return depth_ > 0;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool open() {
        if (depth_ == 1) idNext_ = false;  // an object or list under "id" is no id
        ++depth_;
        return true;
    }
    bool scalar(std::optional<std::int64_t> value) {
        if (depth_ == 0) return false;
        if (depth_ == 1 && idNext_) {
            candidate_ = value;
            idNext_ = false;
        }
        return true;
    }
    // The candidate is whole once anything follows it.
    bool settle() {
        if (candidate_) found = candidate_;
        return found.has_value();
    }

    int depth_ = 0;
    bool idNext_ = false;
    std::optional<std::int64_t> candidate_;
};

}  // namespace

std::optional<std::int64_t> HelperRequest::idIn(std::string_view start) {
    IdFinder finder;
    Json::sax_parse(start.begin(), start.end(), &finder, nlohmann::json::input_format_t::json, false);
    return finder.found;
}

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
