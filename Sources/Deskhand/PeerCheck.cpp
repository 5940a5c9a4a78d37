#include "Deskhand/PeerCheck.h"

#include "Platform/CodeSigning/PeerProcess.h"
#include "Platform/CodeSigning/SigningIdentity.h"
#include "Platform/CodeSigning/SigningKey.h"

namespace corvane::PeerCheck {

std::optional<std::string> ownTeam() {
    const auto identity = CodeSigning::ownIdentity();
    if (!identity) return std::nullopt;
    return identity->team;
}

std::string requirement(const std::string& team) {
    return std::string("anchor apple generic and identifier \"") + CORVANE_DESKTOP_BUNDLE_ID +
           "\" and certificate leaf[subject.OU] = \"" + team + "\"";
}

bool hostMeets(const std::string& requirement, int descriptor) {
    return CodeSigning::peerMeets(descriptor, requirement, CodeSigning::builtInPublicKey());
}

}  // namespace corvane::PeerCheck
