// corvane-codesign: signs a program with a signing identity, or shows the identity it carries.
//   corvane-codesign [--key KEY] --identifier ID [--team TEAM] PROGRAM
//   corvane-codesign [--key KEY] --show PROGRAM
// KEY is the team's Ed25519 private key in PEM; without --key, the key this build was made with.
// --show prints the identity only when its signature holds for this very program: with --key,
// under that key's public half, else under the key built into the tool.
// Exit status: 0 done, 1 the program could not be signed or carries no valid signature, 2 usage.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CodeSigning/SigningIdentity.h"
#include "Platform/CodeSigning/SigningKey.h"

using namespace corvane::CodeSigning;

namespace {

int usage() {
    std::fputs(
        "usage: corvane-codesign [--key KEY] --identifier ID [--team TEAM] PROGRAM\n"
        "       corvane-codesign [--key KEY] --show PROGRAM\n",
        stderr);
    return 2;
}

int show(const std::string& program, const PublicKey& key) {
    const auto identity = verifiedIdentityOfFile(program, key);
    if (!identity) {
        std::fprintf(stderr, "corvane-codesign: %s carries no identity signed by this key\n",
                     program.c_str());
        return 1;
    }
    std::printf("identifier=%s\nteam=%s\n", identity->identifier.c_str(),
                identity->team ? identity->team->c_str() : "");
    return 0;
}

const char* describe(StampFault fault) {
    switch (fault) {
        case StampFault::unreadable:
            return "cannot be read";
        case StampFault::notElf:
            return "is not a 64-bit ELF program this tool can sign";
        case StampFault::unsignable:
            return "could not be signed";
        case StampFault::unwritable:
            return "cannot be rewritten";
    }
    return "cannot be signed";
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> identifier, team, program, keyPath;
    bool showing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--identifier" || arg == "--team" || arg == "--key") && i + 1 < argc) {
            (arg == "--identifier" ? identifier : arg == "--team" ? team : keyPath) = argv[++i];
        } else if (arg == "--show") {
            showing = true;
        } else if (!arg.starts_with("--") && !program) {
            program = std::string(arg);
        } else {
            return usage();
        }
    }
    if (!program) return usage();
    if (showing && (identifier || team)) return usage();
    if (!showing && (!identifier || identifier->empty() || (team && team->empty()))) return usage();

    std::optional<SigningKey> key;
    if (keyPath || !showing) {
        const std::string path = keyPath.value_or(CORVANE_SIGNING_KEY_FILE);
        key = SigningKey::load(path);
        if (!key) {
            std::fprintf(stderr, "corvane-codesign: %s is not an Ed25519 private key in PEM\n", path.c_str());
            return 1;
        }
    }
    if (showing) return show(*program, key ? key->publicKey() : builtInPublicKey());
    if (const auto fault = stamp(*program, SigningIdentity{*identifier, team}, *key)) {
        std::fprintf(stderr, "corvane-codesign: %s %s\n", program->c_str(), describe(*fault));
        return 1;
    }
    return 0;
}
