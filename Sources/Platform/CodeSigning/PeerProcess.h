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

    // The identity of the executable the pinned process runs now, when its note is signed by `key`
    // over that very executable. The executable is opened once through the process (not by a path
    // the peer could replace) and every byte judged is read through that one descriptor; afterwards
    // the process must still be alive and still run the same file, which proves the process id
    // named it throughout and the peer did not start another program meanwhile.
    std::optional<SigningIdentity> identity(const PublicKey& key) const;

  private:
    PeerProcess(pid_t pid, uid_t uid, int pidfd) : pid_(pid), uid_(uid), pidfd_(pidfd) {}

    pid_t pid_;
    uid_t uid_;
    int pidfd_;
};

// The host check: the peer runs as this process's user and its executable carries an identity
// signed by `key` that meets `requirement`.
bool peerMeets(int socket, std::string_view requirement, const PublicKey& key);

}  // namespace corvane::CodeSigning
