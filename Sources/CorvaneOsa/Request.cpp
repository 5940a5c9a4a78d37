#include "CorvaneOsa/Request.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane {

namespace {

using Json = nlohmann::json;

const Json* present(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool readStrings(const Json& object, const char* key, std::optional<std::vector<std::string>>& out) {
    const Json* value = present(object, key);
    if (!value) return true;
    if (!value->is_array()) return false;
    std::vector<std::string> items;
    for (const auto& item : *value) {
        if (!item.is_string()) return false;
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return true;
}

bool readBool(const Json& object, const char* key, std::optional<bool>& out) {
    const Json* value = present(object, key);
    if (!value) return true;
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

// An integral number that fits a signed 64-bit integer; 30.0 counts, 30.5 not.
std::optional<int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Request> Request::decode(std::string_view json) {
    // The JSON reader takes a NUL byte for the end of its input, so a request followed by a NUL and
    // anything at all would be read as whole. No JSON text holds a raw NUL (inside a string it must be
    // escaped), so such input is not a request.
    if (json.find('\0') != std::string_view::npos) return std::nullopt;
    const Json j = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Request r;
    const Json* language = present(j, "language");
    const Json* source = present(j, "source");
    const Json* timeout = present(j, "timeout_seconds");
    if (!language || !language->is_string() || !source || !source->is_string() || !timeout)
        return std::nullopt;
    r.language = language->get<std::string>();
    r.source = source->get<std::string>();
    auto seconds = wholeNumber(*timeout);
    if (!seconds) return std::nullopt;
    r.timeout_seconds = *seconds;
    if (!readStrings(j, "apps", r.apps) || !readStrings(j, "closed_reads", r.closed_reads) ||
        !readStrings(j, "closed_files", r.closed_files) ||
        !readStrings(j, "closed_writes", r.closed_writes) ||
        !readStrings(j, "granted_folders", r.granted_folders) || !readBool(j, "read_only", r.read_only) ||
        !readBool(j, "screen_on", r.screen_on))
        return std::nullopt;
    return r;
}

}  // namespace corvane
