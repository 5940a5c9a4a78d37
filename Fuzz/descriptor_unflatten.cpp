// Flattened descriptors arrive from the sandboxed script child: any bytes.
#include <cstddef>
#include <cstdint>

#include "AppleEvents/Flatten.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = corvane::unflatten(std::span(data, size));
    // The check that builds nothing takes exactly what unflattening takes.
    if (corvane::isFlattened(std::span(data, size)) != d.has_value()) __builtin_trap();
    if (d) {
        // Whatever was read must flatten again to the very same bytes, and
        // reading and coercing it must be safe.
        auto again = corvane::flatten(*d);
        if (!again || *again != corvane::Bytes(data, data + size)) __builtin_trap();
        (void)d->count();
        (void)d->nth(1, corvane::DescType::utf8Text);
        (void)d->coerced(corvane::DescType::fileURL);
        (void)d->coerced(corvane::DescType::kernelProcessId);
        (void)corvane::textOf(*d);
    }
    return 0;
}
