#include "CorvaneHost/DeskhandLink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::host {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTokenBytes = 16;
// deskhand copies the path into a 104-byte address with its terminating NUL.
constexpr std::size_t kLongestSocketPath = 103;
// The token line is one short JSON object.
constexpr std::size_t kLongestTokenLine = 256;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::optional<std::string> freshToken() {
    unsigned char bytes[kTokenBytes];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token.push_back(hex[byte >> 4]);
        token.push_back(hex[byte & 15]);
    }
    return token;
}

// A folder only we can enter, so nobody else can reach the socket, let alone connect first.
std::optional<fs::path> privateFolder() {
    std::vector<fs::path> bases;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) bases.emplace_back(tmp);
    bases.emplace_back("/tmp");
    for (const fs::path& base : bases) {
        std::string pattern = (base / "corvane-host-XXXXXX").string();
        if (pattern.size() + std::strlen("/socket") > kLongestSocketPath) continue;
        if (::mkdtemp(pattern.data())) return fs::path(pattern);
    }
    return std::nullopt;
}

// Writes all of `bytes`; false once the other end is gone. Writing to a socket never raises
// SIGPIPE; main ignores it for the token's pipe.
bool wholeWrite(int fd, const std::string& bytes, bool socket) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                     : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

std::string defaultDeskhand() {
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return "deskhand";
    const fs::path here = self.parent_path();
    for (const fs::path& candidate : {here / ".." / "libexec" / "corvane" / "deskhand",
                                      here / ".." / ".." / "Sources" / "Deskhand" / "deskhand"}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
    }
    return (here / ".." / "libexec" / "corvane" / "deskhand").lexically_normal().string();
}

std::unique_ptr<DeskhandLink> DeskhandLink::start(const std::string& deskhand, std::string& error) {
    std::unique_ptr<DeskhandLink> link(new DeskhandLink());
    if (::access(deskhand.c_str(), X_OK) != 0) {
        error = systemError("cannot run deskhand at " + deskhand);
        return nullptr;
    }
    const auto token = freshToken();
    if (!token) {
        error = systemError("no random token");
        return nullptr;
    }
    const auto folder = privateFolder();
    if (!folder) {
        error = systemError("cannot make a private folder for the socket");
        return nullptr;
    }
    link->folder_ = *folder;
    const std::string path = (*folder / "socket").string();

    link->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (link->listener_ < 0 ||
        ::bind(link->listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(link->listener_, 1) != 0) {
        error = systemError("cannot listen on " + path);
        return nullptr;
    }

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        error = systemError("cannot make a pipe");
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // Our standard output carries replies only; whatever deskhand prints goes to standard error.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own: an interrupt at the terminal reaches us, and we end deskhand in order.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string program = deskhand;
    std::string flag = "--socket";
    std::string socketPath = path;
    char* argv[] = {program.data(), flag.data(), socketPath.data(), nullptr};
    const int spawned = ::posix_spawn(&link->child_, deskhand.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    if (spawned != 0) {
        link->child_ = -1;
        ::close(input[1]);
        errno = spawned;
        error = systemError("cannot start " + deskhand);
        return nullptr;
    }
    const bool handed = wholeWrite(input[1], *token + "\n", false);
    ::close(input[1]);
    if (!handed) {
        error = "deskhand did not take its token";
        return nullptr;
    }

    const auto deadline = Clock::now() + connectWait;
    while (link->socket_ < 0) {
        if (Clock::now() >= deadline) {
            error = "deskhand did not connect within " + std::to_string(connectWait.count()) + " s";
            ::kill(link->child_, SIGKILL);
            return nullptr;
        }
        int status = 0;
        if (::waitpid(link->child_, &status, WNOHANG) == link->child_) {
            link->child_ = -1;
            error = "deskhand ended before it connected (" + describe(status) +
                    "; 64 means it refused its token or this host's signing identity)";
            return nullptr;
        }
        pollfd entry{link->listener_, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0)
            link->socket_ = ::accept4(link->listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // One connection is all a session has.
    ::close(link->listener_);
    link->listener_ = -1;

    // The child is not reaped until finish(), so its process id cannot pass to another process meanwhile.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(link->socket_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        error = systemError("cannot tell who connected");
        return nullptr;
    }
    if (peer.pid != link->child_ || peer.uid != ::geteuid()) {
        error = "refused a connection from process " + std::to_string(peer.pid) +
                ", not the deskhand started here (process " + std::to_string(link->child_) + ")";
        return nullptr;
    }

    std::string first;
    const Next got = link->next(
        first, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), nullptr);
    if (got != Next::line) {
        error = "deskhand sent no token line";
        return nullptr;
    }
    const auto line = nlohmann::json::parse(first, nullptr, false);
    if (first.size() > kLongestTokenLine || !line.is_object() || line.size() != 1 ||
        !line.contains("token") || line["token"] != *token) {
        error = "refused deskhand's connection: its first line is not the token it was given";
        return nullptr;
    }
    return link;
}

DeskhandLink::~DeskhandLink() {
    finish();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool DeskhandLink::send(const nlohmann::ordered_json& request) {
    if (socket_ < 0) return false;
    std::string bytes;
    try {
        bytes = request.dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return wholeWrite(socket_, bytes + "\n", true);
}

DeskhandLink::Next DeskhandLink::next(std::string& line, std::optional<std::chrono::milliseconds> wait,
                                      bool (*interrupted)()) {
    const auto deadline = wait ? std::optional(Clock::now() + *wait) : std::nullopt;
    while (true) {
        if (auto taken = lines_.take()) {
            line = std::move(*taken);
            return Next::line;
        }
        if (lines_.overflowed()) return Next::tooLong;
        if (socket_ < 0) return Next::ended;
        if (interrupted && interrupted()) return Next::interrupted;
        int timeout = 100;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return Next::timedOut;
            timeout = static_cast<int>(std::min<long long>(left.count(), timeout));
        }
        pollfd entry{socket_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t count = ::read(socket_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return Next::ended;
        lines_.feed(std::span<const char>(buffer, static_cast<std::size_t>(count)));
    }
}

std::string DeskhandLink::finish() {
    // A deskhand still waiting to be accepted, or not yet connected, fails to connect and ends too.
    for (int* fd : {&socket_, &listener_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (child_ < 0) return "";
    int status = 0;
    const auto deadline = Clock::now() + endWait;
    pid_t ended = 0;
    while ((ended = ::waitpid(child_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string how;
    if (ended == child_) {
        how = describe(status);
    } else {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
        how = "killed after " + std::to_string(endWait.count()) + " s";
    }
    child_ = -1;
    return how;
}

}  // namespace corvane::host
