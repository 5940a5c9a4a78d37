// Alias files lie anywhere on disk and anyone may have written them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Desktop/AliasFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = corvane::AliasFile::parse(std::span<const unsigned char>(data, size));
    if (parsed.target && (parsed.target->empty() || parsed.target->front() != '/' || !parsed.isAlias))
        __builtin_trap();
    return 0;
}
