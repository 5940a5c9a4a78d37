#include "Deskhand/Scaling.h"

#include <cmath>

namespace corvane {

namespace {

bool shrinks(const Scaling& scaling) {
    return scaling.maxWidth < scaling.width;
}

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

// Upper bound first, then lower, so an empty area (limit −1) and NaN both end at 0.
double clamped(double value, int limit) {
    if (value > limit - 1) value = limit - 1;
    if (!(value >= 0)) value = 0;
    return value;
}

}  // namespace

double Scaling::scale() const {
    return shrinks(*this) ? static_cast<double>(maxWidth) / static_cast<double>(width) : 1.0;
}

int Scaling::stillWidth() const {
    return rounded(width * scale());
}

int Scaling::stillHeight() const {
    return rounded(height * scale());
}

Point Scaling::toScreen(double x, double y) const {
    // A limit of zero or below gives no picture to point into (the capture fails), and dividing by it
    // would post at NaN or infinity; such points are taken as unscaled.
    if (shrinks(*this) && maxWidth > 0) {
        // Multiply before dividing: picture coordinates times the screen width are exact in a double.
        x = x * width / maxWidth;
        y = y * width / maxWidth;
    }
    return {clamped(x, width), clamped(y, height)};
}

}  // namespace corvane
