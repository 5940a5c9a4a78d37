#pragma once
// The two ends of the script child's link to the gate: the broker, which
// spawns the child and serves its frames, and the links through which the
// script runner asks about each event.

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"
#include "Platform/Sandbox/Sandbox.h"

namespace corvane {

// Landlock only grants, so every folder on the way to a closed place is split into its entries when
// the sandbox is applied, and an entry made there later (a file the Finder makes in the home folder)
// has no rule and cannot be opened. The child then asks the broker, which reads it unless it lies in a
// closed place. Covering the closed places with mounts in a private namespace, and granting the folders
// above them whole, was the other way; it fails open: a mount over a place that is renamed or removed
// from outside the namespace (an editor saving a closed file by replacing it, the Finder renaming a
// folder) is detached from the namespace silently, and a name made later beside a closed file cannot
// be covered beforehand at all. The broker's check needs neither: it judges each file at the path the
// kernel opened it by, against the same closed places the gate uses, when it is read.
namespace FrameKind {
// The child asks for a file its sandbox refused it (body: the path); the broker answers with the same
// kind: a 4-byte big-endian errno value, 0 followed by the file's bytes when it may be read.
inline constexpr uint8_t file = 'F';
}  // namespace FrameKind

class GateLink {
  public:
    virtual ~GateLink() = default;
    // Sends one request frame and gives the answering frame, or nothing.
    virtual std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) = 0;
};

// The child's end: descriptors 3 (events, to the broker) and 4 (answers).
class GatePipe : public GateLink {
  public:
    std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) override;
    // Sends the answer as the child's last frame and exits with status 0.
    [[noreturn]] static void done(const ScriptAnswer& answer);
    // Ends the process with status 1 as soon as the broker goes away.
    static void endWithBroker();
    // Asks the broker for a file's bytes: the bytes, or an errno value.
    std::variant<std::string, int> readFile(const std::string& path);

  private:
    std::mutex lock_;
};

// A gate in the same process.
class DirectLink : public GateLink {
  public:
    explicit DirectLink(EventGate& gate) : gate_(gate) {}
    std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) override;

  private:
    EventGate& gate_;
};

class Broker {
  public:
    static constexpr const char* scriptFlag = "--script-process";

    explicit Broker(EventGate& gate) : gate_(gate) {}
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // The absolute path of the running executable.
    static std::optional<std::string> ownProgram();

    // The child's own temporary folder, made by `start` in the system's one; nothing is written there
    // by anyone else, and it goes with the child.
    static constexpr const char* temporaryPrefix = "corvane-osa-";
    // Files larger than this are not read for the child (its own reading stops there too).
    static constexpr size_t maxFileBytes = 64u << 20;

    // Lets the child read files its sandbox refused it, outside `closed`. Without this every such
    // request is refused.
    void readFilesOutside(ClosedFiles::Places closed);

    // Makes the child's sandbox ready while the child's program loads, instead of after it: the child
    // inherits an empty rule set (descriptor 6), `maker` fills it once the child's process id is known,
    // and what it gives reaches the child as one frame on descriptor 7, after the request. The child
    // enters the sandbox itself; a rule set it enters before the rules are all in would only grant
    // less. Nothing from `maker` (or no Landlock at all) leaves the child without the frame, and it
    // runs no script. Without this the child gets neither descriptor.
    using SandboxMaker = std::function<std::optional<Bytes>(pid_t child, const std::string& temporaryFolder,
                                                            Sandbox::Preparation& preparation)>;
    void prepareSandbox(SandboxMaker maker);
    static constexpr int sandboxRuleset = 6;
    static constexpr int sandboxFrame = 7;

    bool start(const std::string& program, std::span<const uint8_t> request);
    ScriptAnswer serve();
    void stop();
    pid_t scriptProcess();
    // The child's temporary folder while it exists, empty otherwise.
    std::string temporaryFolder();
    // Waits until the child is gone, then removes its temporary folder with everything in it. Safe from
    // any thread; a second caller returns once the folder is gone.
    void removeTemporaryFolder();

    // The answer body to a file request: a regular file's bytes, unless it lies in a closed place or on
    // the process file system (where other processes' secrets are). The file is judged at the path the
    // kernel opened it by, so links anywhere on the way lead nowhere the check did not see.
    static Bytes readForChild(std::span<const uint8_t> path, const ClosedFiles::Places& closed);

  private:
    void cleanUp();

    EventGate& gate_;
    std::mutex lock_;
    std::mutex removing_;
    std::optional<ClosedFiles::Places> files_;
    SandboxMaker sandboxMaker_;
    // Holds the child's own process folder open while the child lives.
    std::optional<Sandbox::Preparation> sandbox_;
    std::string temporary_;
    pid_t script_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    int events_ = -1;
    int answers_ = -1;
    int life_ = -1;
};

}  // namespace corvane
