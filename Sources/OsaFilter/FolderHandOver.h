#pragma once
// Handing granted folders to sandboxed applications. A sandboxed application
// may only touch what it was given, so before the gate delivers an event that
// names files in a granted folder, the folder is given to the target's
// process once, as the direct object of a close event. Folders that hold or
// lie in a closed place, volumes and packages are never given.
//
// Also answers, for the whole gate, whether an application is sandboxed
// (cached per bundle identifier) and which process runs a bundle.

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane {

class FolderHandOver {
  public:
    using IsSandboxed = std::function<bool(const std::string& bundleId)>;
    using ProcessOf = std::function<pid_t(const std::string& bundleId)>;
    // The gate's delivery: event, reply to fill, send mode, timeout in ticks.
    using Deliver = std::function<OSStatus(const Descriptor& event, Descriptor& reply, int32_t sendMode,
                                           long timeoutTicks)>;

    static constexpr OSType eventClass = fourCC("core");
    static constexpr OSType eventId = fourCC("clos");
    // Wait for the reply, never interact; five seconds.
    static constexpr int32_t sendMode = 0x13;
    static constexpr long timeoutTicks = 300;
    static constexpr int maxDepth = 32;

    // `processOf` defaults to the process of `running(bundle)` in `workspace`, 0 when none runs.
    FolderHandOver(const std::vector<std::string>& granted, const std::vector<std::string>& closed,
                   std::string home, IsSandboxed isSandboxed, ProcessOf processOf = {},
                   Desktop::Workspace* workspace = nullptr);

    // Gives the target the granted folders the event names, each once per process.
    void give(const Descriptor& before, const std::string& to, const Deliver& deliver);
    // Whether the application is sandboxed, asked once per bundle in any letter case.
    bool sandboxFlag(const std::string& bundleId);

    // The sandbox test of an application from its signature's entitlements.
    static bool signatureIsSandboxed(const std::string& bundleId,
                                     Desktop::Workspace& workspace = Desktop::systemWorkspace());
    static bool isSandboxed(std::string_view bundleURL);
    static std::optional<Desktop::RunningApplication> running(
        const std::string& bundleId, Desktop::Workspace& workspace = Desktop::systemWorkspace());

    // The paths an event's file references and path texts name.
    static std::vector<std::string> paths(const Descriptor& in, std::string_view home);
    // The folder to give for a path: the outermost plain folder from the
    // granted folder down to the path's own folder; nothing when none fits.
    static std::optional<std::string> folder(std::string_view forPath,
                                             const std::vector<std::string>& granted,
                                             const std::vector<std::string>& closed);
    // A folder that is no volume, no package, and neither holds nor lies in a
    // closed place (`closed` already folded).
    static bool isPlainFolder(const std::string& path, const std::vector<std::string>& closed);

    const std::vector<std::string>& granted() const { return granted_; }
    const std::vector<std::string>& closed() const { return closed_; }

  private:
    static void collect(const Descriptor& descriptor, std::string_view home, int depth,
                        std::vector<std::string>& into);
    static void send(const std::string& folder, const Descriptor& like, const Deliver& deliver);

    std::vector<std::string> granted_;
    std::vector<std::string> closed_;
    std::string home_;
    IsSandboxed isSandboxed_;
    ProcessOf processOf_;
    std::map<std::string, bool> sandboxed_;
    std::set<std::string> given_;
};

}  // namespace corvane
