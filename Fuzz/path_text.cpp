// Paths written as text in the parameters of a script's events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/PathReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parameters reach the readers as UTF-8 with invalid sequences replaced.
    const std::string text = corvane::decodeUTF8({data, size});
    const auto path = corvane::ClosedFiles::path(text, "/Users/ann");
    if (path && (path->empty() || path->front() != '/')) __builtin_trap();
    (void)corvane::ClosedFiles::folded(text);
    (void)corvane::ClosedFiles::pathOfFileURL(text);
    return 0;
}
