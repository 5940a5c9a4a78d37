#pragma once

// The script child's sandbox: written as a profile and applied to the child before it compiles
// anything, for the rest of its life.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sandbox/Sandbox.h"

namespace corvane {

class ScriptBox {
  public:
    // The folders of script libraries, which the script may not read.
    static std::vector<std::string> libraryFolders(const std::string& home);

    // The temporary folder the script may write in: this run's own (TMPDIR, resolved), or none.
    static std::vector<std::string> temporaryFolders();
    // The same for a folder named outright, as the broker names the child's.
    static std::vector<std::string> temporaryFoldersNamed(const std::string& folder);

    // The devices every script may write to.
    static constexpr std::string_view devices =
        "(literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") (literal \"/dev/ptmx\") "
        "(literal \"/dev/dtracehelper\") (regex #\"^/dev/ttys[0-9]+$\") (subpath \"/dev/fd\")";

    // The broker's half of closing the child while it starts: the places resolved as the sandbox
    // matches them, the profile compiled for the child's process and its own temporary folder, its
    // rules placed in the rule set the child inherited. Gives what the child's `enter` reads, or
    // nothing when the sandbox cannot be made (the child then does not run the script).
    static std::optional<std::vector<std::uint8_t>> prepare(Sandbox::Preparation& preparation, int child,
                                                            const std::string& temporaryFolder,
                                                            const std::string& home,
                                                            const std::vector<std::string>& closedReads,
                                                            const std::vector<std::string>& closedWrites,
                                                            const std::vector<std::string>& closedFiles,
                                                            const std::vector<std::string>& grantedFolders);

    // The child's half: reads what `prepare` gave from `from` and enters the sandbox with the rule set
    // at `ruleset`; both descriptors are closed. True when the sandbox is in force; when it is false
    // the process may be partly restricted and must not run the script.
    static bool enter(int ruleset, int from);

    // The profile text for paths already resolved as `prepare` resolves them. No side effects.
    static std::string profile(const std::string& home, const std::vector<std::string>& closedReads,
                               const std::vector<std::string>& closedWrites,
                               const std::vector<std::string>& closedFiles,
                               const std::vector<std::string>& grantedFolders);

  private:
    friend class ScriptBoxTest;

    // The profile `prepare` compiles: the places resolved as the sandbox matches them.
    static std::string resolvedProfile(const std::string& home, const std::vector<std::string>& closedReads,
                                       const std::vector<std::string>& closedWrites,
                                       const std::vector<std::string>& closedFiles,
                                       const std::vector<std::string>& grantedFolders,
                                       const std::vector<std::string>& temporaryFolders);
    static std::string profileWith(const std::string& home, const std::vector<std::string>& closedReads,
                                   const std::vector<std::string>& closedWrites,
                                   const std::vector<std::string>& closedFiles,
                                   const std::vector<std::string>& grantedFolders,
                                   const std::vector<std::string>& temporaryFolders);

    // The forms under which closed files are denied: each file's real path and the form through its
    // real folder (a file that does not exist yet, or is itself a symbolic link).
    static std::vector<std::string> besideForms(const std::vector<std::string>& paths);
};

}  // namespace corvane
