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
    // Names and parameters as the applications read them, raw bytes and all.
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (auto pieces = corvane::ClosedFiles::displayNamePieces(raw))
        for (const auto& piece : *pieces)
            if (piece.empty() || piece == "." || piece == ".." || piece.find('/') != std::string::npos)
                __builtin_trap();
    const auto read = corvane::ClosedFiles::pathOfParameter(
        corvane::Descriptor(corvane::DescType::utf8Text, raw), "/Users/ann");
    if (read && (read->empty() || read->front() != '/' || read->find('\0') != std::string::npos))
        __builtin_trap();
    return 0;
}
