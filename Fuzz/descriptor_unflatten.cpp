// Flattened descriptors arrive from the sandboxed script child: any bytes.
#include <cstddef>
#include <cstdint>

#include "AppleEvents/Flatten.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = corvane::unflatten(std::span(data, size));
    // The check that builds nothing takes exactly what unflattening takes.
    if (corvane::isFlattened(std::span(data, size)) != d.has_value()) __builtin_trap();
    if (d) {
        // Whatever was read flattens again, and reads back as the very same
        // descriptor: what the gate judged is what it delivers. (Not always
        // the same bytes: of a key given twice, the last value is kept.)
        auto again = corvane::flatten(*d);
        if (!again) __builtin_trap();
        auto reread = corvane::unflatten(*again);
        if (!reread || !(*reread == *d)) __builtin_trap();
        (void)d->count();
        (void)d->nth(1, corvane::DescType::utf8Text);
        (void)d->coerced(corvane::DescType::fileURL);
        (void)d->coerced(corvane::DescType::kernelProcessId);
        (void)corvane::textOf(*d);
    }
    return 0;
}
