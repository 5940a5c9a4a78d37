#include "Platform/Desktop/Registrations.h"

#include <signal.h>

#include "Platform/Desktop/SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>

#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/SessionFolder.h"

namespace corvane::Desktop::Registrations {

namespace {

// Registrations are tiny; anything larger was not written by an application.
constexpr size_t maxFileSize = 16384;
constexpr std::string_view prefix = "app-";
constexpr std::string_view suffix = ".json";

std::string fileName(pid_t pid) {
    return std::string(prefix) + std::to_string(pid) + std::string(suffix);
}

// The pid in a file name "app-<pid>.json", if it is one.
std::optional<pid_t> pidOfName(std::string_view name) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::string socketIn(const std::string& folder, pid_t pid) {
    return folder + "/app-" + std::to_string(pid) + ".sock";
}

std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Where the running process's program lies, read while the process is the
// registered one: its start time is the same before and after, so a later
// process that got the id in between is never taken for it. The file behind
// the path must be the one the process runs, which a program replaced or
// removed since it started is not.
std::optional<std::string> programOf(const Registration& registration) {
    if (!isAlive(registration)) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(registration.pid) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    struct stat running {};
    const bool ran = n > 0 && static_cast<size_t>(n) < sizeof buffer && stat(link.c_str(), &running) == 0;
    if (!ran || !isAlive(registration)) return std::nullopt;
    std::string program(buffer, static_cast<size_t>(n));
    struct stat named {};
    if (stat(program.c_str(), &named) != 0 || named.st_dev != running.st_dev ||
        named.st_ino != running.st_ino)
        return std::nullopt;
    return program;
}

// A registration is the desktop's word that an application runs; anyone who
// can write a file into the session folder could forge one, and a forged one
// would route a trusted identifier's events to another program. So it counts
// only when it agrees with what the system says of the process: the process
// runs a program inside the bundle named, that bundle carries the identifier
// and name recorded, and the socket is the one the desktop gives that process.
bool believed(const Registration& registration, const std::string& folder) {
    if (registration.socket != socketIn(folder, registration.pid)) return false;
    const auto program = programOf(registration);
    if (!program || !program->starts_with(registration.bundlePath + "/Contents/MacOS/")) return false;
    const auto bundle = Bundles::readSealed(registration.bundlePath);
    return bundle && folded(bundle->identifier) == folded(registration.bundleId) &&
           bundle->localizedName() == registration.name;
}

std::optional<Registration> readEntry(const std::string& folder, pid_t pid) {
    const auto text = readSmallFile(folder + "/" + fileName(pid), maxFileSize, /*followLinks=*/false);
    if (!text) return std::nullopt;
    auto registration = decode(*text);
    // A file must speak for the process it is named after.
    if (!registration || registration->pid != pid) return std::nullopt;
    return registration;
}

std::vector<pid_t> listedPids(const std::string& folder) {
    std::vector<pid_t> pids;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return pids;
    while (dirent* entry = readdir(dir))
        if (auto pid = pidOfName(entry->d_name)) pids.push_back(*pid);
    closedir(dir);
    return pids;
}

}  // namespace

std::optional<uint64_t> startTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096, /*followLinks=*/false);
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold anything; the fields follow
    // the last closing parenthesis: state is the first, start time the 20th.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    uint64_t started = 0;
    const std::string_view field = fields[19];
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), started);
    if (ec != std::errc()) return std::nullopt;
    return started;
}

bool isAlive(const Registration& registration) {
    const auto started = startTime(registration.pid);
    return started && *started == registration.started;
}

std::optional<std::string> socketPath(pid_t pid) {
    auto folder = makeSessionFolder();
    if (!folder) return std::nullopt;
    return socketIn(*folder, pid);
}

std::string encode(const Registration& r) {
    const nlohmann::ordered_json j = {
        {"pid", r.pid},   {"started", r.started},        {"bundle_id", r.bundleId},
        {"name", r.name}, {"bundle_path", r.bundlePath}, {"socket", r.socket}};
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Registration> decode(std::string_view text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto integer = [&](const char* key) -> std::optional<int64_t> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int64_t>();
    };
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto pid = integer("pid");
    const auto started = integer("started");
    auto bundleId = string("bundle_id");
    auto name = string("name");
    auto bundlePath = string("bundle_path");
    auto socket = string("socket");
    if (!pid || *pid <= 0 || *pid > 0x7FFFFFFF || !started || *started < 0 || !bundleId || !name ||
        !bundlePath || !socket)
        return std::nullopt;
    return Registration{static_cast<pid_t>(*pid), static_cast<uint64_t>(*started), std::move(*bundleId),
                        std::move(*name),         std::move(*bundlePath),          std::move(*socket)};
}

bool add(const Registration& registration) {
    auto folder = makeSessionFolder();
    if (!folder) return false;
    const std::string path = *folder + "/" + fileName(registration.pid);
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const std::string text = encode(registration);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool ok = close(fd) == 0 && written == text.size();
    // Readers see the whole registration or none.
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void remove(pid_t pid) {
    auto folder = trustedSessionFolder();
    if (!folder) return;
    unlink((*folder + "/" + fileName(pid)).c_str());
    unlink(socketIn(*folder, pid).c_str());
}

namespace {

template <class Keep>
std::vector<Registration> listedWhere(Keep keep) {
    std::vector<Registration> out;
    auto folder = trustedSessionFolder();
    if (!folder) return out;
    for (pid_t pid : listedPids(*folder)) {
        auto registration = readEntry(*folder, pid);
        if (registration && keep(*registration, *folder)) out.push_back(std::move(*registration));
    }
    std::sort(out.begin(), out.end(), [](const Registration& a, const Registration& b) {
        return a.started != b.started ? a.started < b.started : a.pid < b.pid;
    });
    return out;
}

}  // namespace

std::vector<Registration> live() {
    return listedWhere(believed);
}

std::vector<Registration> listed() {
    return listedWhere([](const Registration& registration, const std::string&) {
        if (isAlive(registration)) return true;
        // A sandboxed reader may not look into other processes' /proc entries
        // at all; it can still tell a process that exists (a signal it may not
        // send) from one that is gone. A reused process id passes here, which
        // is harmless for a reader that decides nothing.
        const int stat =
            open(("/proc/" + std::to_string(registration.pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (stat >= 0 || errno != EACCES) {
            if (stat >= 0) close(stat);
            return false;
        }
        return kill(registration.pid, 0) == 0 || errno == EPERM;
    });
}

std::optional<Registration> of(pid_t pid) {
    auto folder = trustedSessionFolder();
    if (!folder || pid <= 0) return std::nullopt;
    auto registration = readEntry(*folder, pid);
    if (!registration || !believed(*registration, *folder)) return std::nullopt;
    return registration;
}

int prune() {
    auto folder = trustedSessionFolder();
    if (!folder) return 0;
    int removed = 0;
    for (pid_t pid : listedPids(*folder)) {
        auto registration = readEntry(*folder, pid);
        if (registration && isAlive(*registration)) continue;
        remove(pid);
        ++removed;
    }
    return removed;
}

}  // namespace corvane::Desktop::Registrations
