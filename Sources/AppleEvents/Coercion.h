#pragma once
// What coercions need from the platform: resolving file references and
// finding processes. Installed once per process by the program's entry; until
// then file references resolve to the path they record and no process is found.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AppleEvents/FourCC.h"

namespace corvane::Coercion {

struct Services {
    // The absolute path an alias record, bookmark, FSRef or FSSpec of our
    // format stands for; nothing when it does not resolve.
    std::function<std::optional<std::string>(OSType type, std::string_view recordedPath)>
        resolveFileReference;
    // The process id of a serial number or of a running bundle, if any.
    std::function<std::optional<int32_t>(uint32_t high, uint32_t low)> processOfSerial;
    std::function<std::optional<int32_t>(std::string_view bundleId)> processOfBundle;
};

void install(Services services);
Services installed();

}  // namespace corvane::Coercion
