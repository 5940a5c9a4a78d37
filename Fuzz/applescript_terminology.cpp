// Terminology comes back from an application for 'ascr'/'gdte': any bytes.
#include <cstddef>
#include <cstdint>

#include "Platform/Scripting/Terminology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dictionary =
        corvane::Scripting::Terminology::fromAete({std::span<const uint8_t>(data, size)}, "fuzz");
    if (dictionary) {
        (void)dictionary->startingWith("note");
        (void)dictionary->classNamed(0x636F626Au);
    }
    return 0;
}
