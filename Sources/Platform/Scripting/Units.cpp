// Unit values: `2.2 as pounds` is an amount tagged with its unit. A unit
// converts to the other units of its kind (length, area, cubic volume,
// liquid volume, weight, temperature) and back to a plain number or text.

#include <cmath>
#include <cstring>

#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting::Values {

namespace {

enum class Kind { length, area, cubic, liquid, weight, temperature };

struct Unit {
    std::string_view code;
    Kind kind;
    // Amount in the kind's base unit (metres, square metres, cubic metres,
    // litres, kilograms, kelvin) = amount * scale + offset.
    double scale;
    double offset = 0;
};

constexpr Unit units[] = {
    {"cmtr", Kind::length, 0.01},
    {"feet", Kind::length, 0.3048},
    {"inch", Kind::length, 0.0254},
    {"kmtr", Kind::length, 1000},
    {"metr", Kind::length, 1},
    {"mile", Kind::length, 1609.344},
    {"yard", Kind::length, 0.9144},
    {"sqft", Kind::area, 0.09290304},
    {"sqkm", Kind::area, 1e6},
    {"sqrm", Kind::area, 1},
    {"sqmi", Kind::area, 2589988.110336},
    {"sqyd", Kind::area, 0.83612736},
    {"ccmt", Kind::cubic, 1e-6},
    {"cfet", Kind::cubic, 0.028316846592},
    {"cuin", Kind::cubic, 1.6387064e-5},
    {"cmet", Kind::cubic, 1},
    {"cyrd", Kind::cubic, 0.764554857984},
    {"galn", Kind::liquid, 3.785411784},
    {"litr", Kind::liquid, 1},
    {"qrts", Kind::liquid, 0.946352946},
    {"gram", Kind::weight, 0.001},
    {"kgrm", Kind::weight, 1},
    {"ozs ", Kind::weight, 0.028349523125},
    {"lbs ", Kind::weight, 0.45359237},
    {"degc", Kind::temperature, 1, 273.15},
    {"degf", Kind::temperature, 5.0 / 9.0, 273.15 - 32 * 5.0 / 9.0},
    {"degk", Kind::temperature, 1},
};

const Unit* unitNamed(OSType code) {
    for (const auto& u : units)
        if (fourCC(u.code) == code) return &u;
    return nullptr;
}

Descriptor unitValue(OSType code, double amount) {
    uint8_t bytes[sizeof amount];
    std::memcpy(bytes, &amount, sizeof amount);
    return Descriptor(code, std::span<const uint8_t>(bytes, sizeof bytes));
}

}  // namespace

std::optional<double> unitAmount(const Descriptor& d) {
    if (!unitNamed(d.type()) || d.dataSize() != sizeof(double)) return std::nullopt;
    double amount = 0;
    std::memcpy(&amount, d.data().data(), sizeof amount);
    return amount;
}

std::optional<Expected<Descriptor>> coerceUnit(const Descriptor& v, OSType cls,
                                               const std::vector<std::string>& delimiters,
                                               std::string_view startupVolume) {
    const Unit* to = unitNamed(cls);
    const auto amount = unitAmount(v);
    if (!to && !amount) return std::nullopt;
    const auto cantMake = [] { return Expected<Descriptor>::failure(ErrorNumber::cantMakeInto); };
    if (amount) {
        const Unit* from = unitNamed(v.type());
        if (!to) return coerce(Descriptor::real(*amount), cls, delimiters, startupVolume);
        if (from->kind != to->kind) return cantMake();
        const double converted = (*amount * from->scale + from->offset - to->offset) / to->scale;
        if (!std::isfinite(converted)) return cantMake();
        return unitValue(cls, converted);
    }
    // A number, or text that reads as one, takes the unit as it is.
    auto number = coerce(v, DescType::float64, delimiters, startupVolume);
    if (!number) return cantMake();
    const auto value = numberValue(*number);
    if (!value || !std::isfinite(*value)) return cantMake();
    return unitValue(cls, *value);
}

}  // namespace corvane::Scripting::Values
