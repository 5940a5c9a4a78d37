// Window properties are written by any program on the display: the application identifier read from
// them, and the characters of keysyms, must hold up to anything.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Display/Keysyms.h"
#include "Platform/Display/WindowList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Split the input into the four properties at NUL bytes, as WM_CLASS itself is laid out.
    std::optional<std::string> parts[4];
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        if (end > start || i == 0) parts[i] = text.substr(start, end - start);
        start = end + 1;
    }
    auto id = corvane::X11::applicationId(parts[0], parts[1], parts[2], parts[3]);
    if (id && id->empty()) __builtin_trap();
    if (size >= 4) {
        std::uint32_t keysym = 0;
        for (int i = 0; i < 4; ++i) keysym = (keysym << 8) | data[i];
        if (auto character = corvane::Keysyms::character(keysym); character && character->empty())
            __builtin_trap();
        if (auto back = corvane::Keysyms::forCharacter(keysym); back && *back == 0) __builtin_trap();
    }
    return 0;
}
