#include "Platform/CodeSigning/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/CodeSigning/Requirement.h"

// Linux 6.5 hands out a process descriptor for the socket's peer, taken when the peer connected or
// listened; the C library headers of this generation do not name it yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace corvane::CodeSigning {
namespace {

int openPidfd(int socket, pid_t pid) {
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && size == sizeof pidfd &&
        pidfd >= 0)
        return pidfd;
    // Older kernels: pin the process by id. A peer that died and whose id was reused before this
    // point could be mistaken for another process; the credentials' user check still applies.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The process id a process descriptor refers to now; 0 or -1 once the process is gone.
std::optional<pid_t> pidOf(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("Pid:", 0) == 0) {
            try {
                return static_cast<pid_t>(std::stol(line.substr(4)));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool alive(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

}  // namespace

std::optional<PeerProcess> PeerProcess::of(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials || credentials.pid <= 0)
        return std::nullopt;
    const int pidfd = openPidfd(socket, credentials.pid);
    if (pidfd < 0) return std::nullopt;
    return PeerProcess(credentials.pid, credentials.uid, pidfd);
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), uid_(other.uid_), pidfd_(other.pidfd_) {
    other.pidfd_ = -1;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<SigningIdentity> PeerProcess::identity(const PublicKey& key) const {
    const auto pid = pidOf(pidfd_);
    if (!pid || *pid <= 0 || *pid != pid_) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    const int executable = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) return std::nullopt;
    std::optional<SigningIdentity> identity;
    struct stat opened {};
    if (alive(pidfd_) && ::fstat(executable, &opened) == 0)
        identity = verifiedIdentityOfDescriptor(executable, key);
    ::close(executable);
    struct stat now {};
    if (!identity || ::stat(link.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino || !alive(pidfd_))
        return std::nullopt;
    return identity;
}

bool peerMeets(int socket, std::string_view requirementText, const PublicKey& key) {
    const auto requirement = compileRequirement(requirementText);
    if (!requirement) return false;
    const auto peer = PeerProcess::of(socket);
    if (!peer || peer->uid() != ::geteuid()) return false;
    return satisfies(peer->identity(key), *requirement);
}

}  // namespace corvane::CodeSigning
