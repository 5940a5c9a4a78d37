#pragma once

// Whether the process at the other end of the socket is the genuine host.

#include <optional>
#include <string>

namespace corvane::PeerCheck {

// The team identifier of this program's own signature, when it verifies with the team's key built
// into the program.
std::optional<std::string> ownTeam();

// The requirement the host must meet: our host application's identifier, signed by `team`.
std::string requirement(const std::string& team);

// Whether the peer of the connected socket runs as our user and its program carries an identity
// signed by the team's key that meets `requirement`.
bool hostMeets(const std::string& requirement, int descriptor);

}  // namespace corvane::PeerCheck
