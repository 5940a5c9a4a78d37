#include "Platform/Desktop/Volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Platform/Desktop/SessionFolder.h"

namespace corvane::Desktop {

namespace {

// A volume name is one line of text; more than this is not a name.
constexpr size_t longestName = 1024;

// Composed and lower-cased the way paths are folded for comparison, so that a
// name differing only in case or composition is the same volume.
std::string comparable(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX))));
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(composed);
    }
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::string> startupVolumeName() {
    const auto folder = trustedSessionFolder();
    if (!folder) {
        struct stat info {};
        const bool missing = lstat(sessionFolderPath().c_str(), &info) != 0 && errno == ENOENT;
        if (missing) return std::string(defaultStartupVolumeName);
        return std::nullopt;
    }
    const std::string file = *folder + "/" + startupVolumeFile;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::string(defaultStartupVolumeName);
        return std::nullopt;
    }
    struct stat info {};
    std::string name;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        char buffer[longestName + 1];
        size_t filled = 0;
        while (filled < sizeof buffer) {
            const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        name.assign(buffer, filled);
    }
    close(fd);
    if (!ok) return std::nullopt;
    if (const size_t end = name.find('\n'); end != std::string::npos) name.resize(end);
    if (name.empty() || name.size() > longestName) return std::nullopt;
    return name;
}

bool isStartupVolume(std::string_view name) {
    if (name.empty() || name.size() > longestName) return false;
    const auto volume = startupVolumeName();
    return volume && comparable(*volume) == comparable(name);
}

}  // namespace corvane::Desktop
