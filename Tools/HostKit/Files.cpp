#include "HostKit/Files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "AppleEvents/FileReference.h"

namespace corvane::HostKit::Files {

namespace {

// Seconds from the start of 1904 to the start of 1970.
constexpr int64_t epochDifference = 2082844800;

bool lowerEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> pathOfText(const std::string& text, const std::string& home) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '/') return text;
    if (text == "~") return home;
    if (text.starts_with("~/")) return home + text.substr(1);
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // Colon paths name the disk first; only the startup disk exists here.
    if (!lowerEqual(std::string_view(text).substr(0, colon), startupDiskName)) return std::nullopt;
    std::string path = "/";
    for (char c : text.substr(colon + 1)) path += c == ':' ? '/' : (c == '/' ? ':' : c);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> pathOf(const Descriptor& d, const std::string& home) {
    if (isFileReferenceType(d.type()) || d.type() == DescType::fileURL) {
        auto url = d.coerced(DescType::fileURL);
        if (!url) return std::nullopt;
        return filePathFromURLText(decodeUTF8(url->data()));
    }
    if (d.storage() != Descriptor::Storage::bytes) return std::nullopt;
    auto text = textOf(d);
    if (!text) return std::nullopt;
    return pathOfText(*text, home);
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
    if (p == "/") return std::string(startupDiskName);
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
