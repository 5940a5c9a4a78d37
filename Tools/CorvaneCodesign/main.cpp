// corvane-codesign: stamps a signing identity into a program, or shows the one it carries.
//   corvane-codesign --identifier ID [--team TEAM] PROGRAM
//   corvane-codesign --show PROGRAM
// Exit status: 0 done, 1 the program could not be stamped or carries no identity, 2 usage.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CodeSigning/SigningIdentity.h"

using namespace corvane::CodeSigning;

namespace {

int usage() {
    std::fputs(
        "usage: corvane-codesign --identifier ID [--team TEAM] PROGRAM\n"
        "       corvane-codesign --show PROGRAM\n",
        stderr);
    return 2;
}

int show(const std::string& program) {
    const auto identity = identityOfFile(program);
    if (!identity) {
        std::fprintf(stderr, "corvane-codesign: %s carries no signing identity\n", program.c_str());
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
            return "is not a 64-bit ELF program this tool can stamp";
        case StampFault::unwritable:
            return "cannot be rewritten";
    }
    return "cannot be stamped";
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> identifier, team, program;
    bool showing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--identifier" || arg == "--team") && i + 1 < argc) {
            (arg == "--identifier" ? identifier : team) = argv[++i];
        } else if (arg == "--show") {
            showing = true;
        } else if (!arg.starts_with("--") && !program) {
            program = std::string(arg);
        } else {
            return usage();
        }
    }
    if (!program) return usage();
    if (showing) return identifier || team ? usage() : show(*program);
    if (!identifier || identifier->empty() || (team && team->empty())) return usage();
    if (const auto fault = stamp(*program, SigningIdentity{*identifier, team})) {
        std::fprintf(stderr, "corvane-codesign: %s %s\n", program->c_str(), describe(*fault));
        return 1;
    }
    return 0;
}
