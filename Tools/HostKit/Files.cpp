#include "HostKit/Files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/PathReading.h"
#include "Platform/Desktop/Volumes.h"

namespace corvane::HostKit::Files {

namespace {

// Seconds from the start of 1904 to the start of 1970.
constexpr int64_t epochDifference = 2082844800;

}  // namespace

std::string startupDiskName() {
    return Desktop::startupVolumeName().value_or(Desktop::defaultStartupVolumeName);
}

std::optional<std::string> pathOf(const Descriptor& d, const std::string& home) {
    return ClosedFiles::pathOfParameter(d, home);
}

Descriptor item(const std::string& path) {
    std::string url = fileURLText(path);
    if (isDirectory(path) && !url.ends_with("/")) url += "/";
    return Descriptor::fileURL(url);
}

Descriptor date(std::time_t time) {
    const int64_t seconds = static_cast<int64_t>(time) + epochDifference;
    return Descriptor(DescType::longDateTime,
                      std::span(reinterpret_cast<const uint8_t*>(&seconds), sizeof seconds));
}

std::optional<std::time_t> timeOf(const Descriptor& d) {
    if (d.type() != DescType::longDateTime) return std::nullopt;
    auto seconds = dataAs<int64_t>(d);
    if (!seconds) return std::nullopt;
    return static_cast<std::time_t>(*seconds - epochDifference);
}

Descriptor missingValue() {
    return Descriptor::code(DescType::type, fourCC("msng"));
}

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer)) return std::string(buffer);
    const std::string parent = parentOf(path);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == ".." || !realpath(parent.c_str(), buffer)) return std::nullopt;
    std::string out = buffer;
    return (out == "/" ? "" : out) + "/" + name;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string nameOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return startupDiskName();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace corvane::HostKit::Files
