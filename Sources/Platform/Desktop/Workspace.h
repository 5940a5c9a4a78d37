#pragma once
// The workspace: which applications run, where an application is installed,
// launching one, and opening documents with one. The policy code asks these
// questions through this interface so that tests can answer with a fake;
// `systemWorkspace()` is the desktop's own.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "AppleEvents/Errors.h"

namespace corvane::Desktop {

struct RunningApplication {
    pid_t pid = 0;
    std::string bundleId;
    std::optional<std::string> bundleURL;  // file URL of the .app folder, ending in "/"
    std::optional<std::string> localizedName;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
  public:
    virtual ~Workspace() = default;

    // Running applications whose bundle identifier equals `bundleId` exactly,
    // oldest first.
    virtual std::vector<RunningApplication> runningApplications(const std::string& bundleId) = 0;
    virtual std::optional<RunningApplication> runningApplication(pid_t pid) = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;

    // The file URL of the installed application with this identifier.
    virtual std::optional<std::string> urlForApplication(const std::string& bundleId) = 0;

    // Launches the application at `applicationURL` hidden and without
    // activating it. True once it runs (at once when it already did); false
    // when the launch failed or it did not come up within `wait`.
    virtual bool launchHidden(const std::string& applicationURL, std::chrono::milliseconds wait) = 0;

    // Opens the documents with the running application at `applicationURL`,
    // without activating it, adding to recent items or asking the user.
    // 0 when opened; -600 when no application runs from that URL; -1712 when
    // it did not answer within `wait`; otherwise the error it reported.
    virtual OSStatus openDocuments(const std::vector<std::string>& fileURLs,
                                   const std::string& applicationURL, std::chrono::milliseconds wait) = 0;
};

// The desktop's workspace: applications registered in the session folder,
// installed in the application folders of the user's home.
Workspace& systemWorkspace();
// The same, but its running applications are the registrations as their files
// say, unchecked against the processes' programs: for the sandboxed script
// child, which may not look at other processes and decides nothing with them
// (the gate looks every event's target up again in the believed ones).
Workspace& unverifiedWorkspace();

}  // namespace corvane::Desktop
