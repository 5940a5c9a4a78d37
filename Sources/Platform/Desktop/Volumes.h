#pragma once
// Volumes of the desktop. The startup volume's name is the first line of the
// file "startup-volume" in the session folder; a session that records no such
// file has the volume name "Macintosh HD".

#include <optional>
#include <string>

namespace corvane::Desktop {

inline constexpr const char* defaultStartupVolumeName = "Macintosh HD";
inline constexpr const char* startupVolumeFile = "startup-volume";

// The name of the volume mounted at "/": the recorded name, the default name
// when nothing is recorded, nothing when the record cannot be read, is empty,
// or lies in a session folder that is not trusted.
std::optional<std::string> startupVolumeName();

}  // namespace corvane::Desktop
