#pragma once

// The script child's sandbox: written as a profile and applied to the child before it compiles
// anything, for the rest of its life.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ScriptBox {
  public:
    // The folders of script libraries, which the script may not read.
    static std::vector<std::string> libraryFolders(const std::string& home);

    // The temporary folder the script may write in: this run's own (TMPDIR, resolved), or none.
    static std::vector<std::string> temporaryFolders();

    // The devices every script may write to.
    static constexpr std::string_view devices =
        "(literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") (literal \"/dev/ptmx\") "
        "(literal \"/dev/dtracehelper\") (regex #\"^/dev/ttys[0-9]+$\") (subpath \"/dev/fd\")";

    // Prepares the paths, builds the profile and applies it. True when the sandbox is in force; when it
    // is false the process may be partly restricted and must not run the script.
    static bool close(const std::string& home, const std::vector<std::string>& closedReads,
                      const std::vector<std::string>& closedWrites,
                      const std::vector<std::string>& closedFiles,
                      const std::vector<std::string>& grantedFolders);

    // The profile text for paths already prepared as `close` prepares them. No side effects.
    static std::string profile(const std::string& home, const std::vector<std::string>& closedReads,
                               const std::vector<std::string>& closedWrites,
                               const std::vector<std::string>& closedFiles,
                               const std::vector<std::string>& grantedFolders);

  private:
    friend class ScriptBoxTest;

    // The forms under which closed files are denied: each file's real path and the form through its
    // real folder (a file that does not exist yet, or is itself a symbolic link).
    static std::vector<std::string> besideForms(const std::vector<std::string>& paths);
};

}  // namespace corvane
