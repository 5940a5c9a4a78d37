// Window properties and a process's own files are written by any program on the display: the
// identifiers and titles read from them, and the characters of keysyms, must hold up to anything.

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
    // A process's own files, and titles in any encoding.
    for (const std::string& form : corvane::X11::processIdentifiers(text, text, text))
        if (form.empty()) __builtin_trap();
    const std::string repaired = corvane::X11::repairedUtf8(text);
    if (corvane::X11::repairedUtf8(repaired) != repaired) __builtin_trap();
    if (corvane::X11::repairedUtf8(corvane::X11::latin1ToUtf8(text)).size() < text.size()) __builtin_trap();
    if (size >= 4) {
        std::uint32_t keysym = 0;
        for (int i = 0; i < 4; ++i) keysym = (keysym << 8) | data[i];
        if (auto character = corvane::Keysyms::character(keysym); character && character->empty())
            __builtin_trap();
        if (auto back = corvane::Keysyms::forCharacter(keysym); back && *back == 0) __builtin_trap();
    }
    return 0;
}
