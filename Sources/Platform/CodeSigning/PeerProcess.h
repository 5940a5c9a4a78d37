#pragma once

// The process at the other end of a connected Unix-domain socket, pinned by a process descriptor so
// that its process id cannot be recycled under us while we look at it.

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "Platform/CodeSigning/SigningIdentity.h"

namespace corvane::CodeSigning {

class PeerProcess {
  public:
    // The peer of `socket` by its credentials, or nothing when they cannot be read or the process
    // cannot be pinned.
    static std::optional<PeerProcess> of(int socket);

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&&) = delete;
    PeerProcess(const PeerProcess&) = delete;
    ~PeerProcess();

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }

    // The identity of the executable the pinned process runs now. The executable is opened through
    // the process (not by a path the peer could replace), and the process is checked to be alive
    // after the open, which proves the process id still named it.
    std::optional<SigningIdentity> identity() const;

  private:
    PeerProcess(pid_t pid, uid_t uid, int pidfd) : pid_(pid), uid_(uid), pidfd_(pidfd) {}

    pid_t pid_;
    uid_t uid_;
    int pidfd_;
};

// The host check: the peer runs as this process's user and its executable meets `requirement`.
bool peerMeets(int socket, std::string_view requirement);

}  // namespace corvane::CodeSigning
