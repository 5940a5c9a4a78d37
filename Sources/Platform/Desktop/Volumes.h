#pragma once
// Volumes of the desktop. The startup volume's name is the first line of the
// file "startup-volume" in the session folder; a session that records no such
// file has the volume name "Macintosh HD". The gate and the desktop's
// applications both ask here, so that a name one of them takes for the startup
// volume the other takes for it too.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::Desktop {

inline constexpr const char* defaultStartupVolumeName = "Macintosh HD";
inline constexpr const char* startupVolumeFile = "startup-volume";

// The name of the volume mounted at "/": the recorded name, the default name
// when nothing is recorded, nothing when the record cannot be read, is empty,
// or lies in a session folder that is not trusted.
std::optional<std::string> startupVolumeName();

// Whether `name` names the startup volume: equal to its name in any letter
// case and Unicode composition. Never, when the name cannot be read.
bool isStartupVolume(std::string_view name);

}  // namespace corvane::Desktop
