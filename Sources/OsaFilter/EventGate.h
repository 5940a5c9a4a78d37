#pragma once
// The single place that decides what happens to each Apple event the
// sandboxed script child wants to send: refuse it, let the child send it to
// its own process, open documents itself, or deliver it and check the reply.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/Answers.h"
#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/EventTarget.h"
#include "OsaFilter/FolderHandOver.h"

namespace corvane {

class EventGate {
  public:
    // true means "refuse".
    using Policy = std::function<bool(const EventTarget&, OSType eventClass, OSType eventId)>;
    using Deliver = std::function<OSStatus(const Descriptor& event, Descriptor& reply, int32_t sendMode,
                                           long timeoutTicks)>;
    using Open = std::function<OSStatus(const std::vector<std::string>& fileURLs, const std::string& bundleId,
                                        double seconds)>;
    using OnWait = std::function<void(const std::optional<std::string>& bundleId)>;
    using IsSandboxed = std::function<bool(const std::string& bundleId)>;
    struct DocumentWait {
        double seconds = 5.0;
        double step = 0.2;
    };

    struct Settings {
        Policy policy;
        Deliver deliver;
        bool readOnly = false;
        bool screenOn = false;
        std::vector<std::string> closedReads;
        std::vector<std::string> closedWrites;
        std::vector<std::string> closedFiles;
        std::vector<std::string> grantedFolders;
        std::string home;
        IsSandboxed isSandboxed;
        Open open;
        OnWait onWait;
        DocumentWait documentWait;
        // Finds the bundle identifier of a running application by process id.
        RunningApplicationLookup runningApplication;
        // Running applications for the sandbox test, the hand-over and the
        // name of an application documents were opened in; null: the desktop's own.
        Desktop::Workspace* workspace = nullptr;
        // The desktop's trusted state (its session folder, the folders
        // applications are started from): closed to every event that may
        // change something, whatever the request says. Unlike a closed write
        // of the request, reading them stays allowed, so that a bot can still
        // list the home folder that holds them.
        std::vector<std::string> trustedFolders{};
    };

    using Answer = std::pair<uint8_t, Bytes>;

    explicit EventGate(Settings settings);
    EventGate(const EventGate&) = delete;
    EventGate& operator=(const EventGate&) = delete;

    // One request frame of the child (any kind but D) and its answer frame.
    Answer answer(uint8_t kind, std::span<const uint8_t> body, pid_t script);
    // The same written into `into`, whose room is used again: a serving loop
    // that keeps one answer gets most refusals without allocating.
    void answer(uint8_t kind, std::span<const uint8_t> body, pid_t script, Answer& into);
    ScriptAnswer merged(const ScriptAnswer& answer);
    ScriptAnswer timedOut();

    // What the broker reads for a child that ended without an answer.
    std::vector<RefusedEvent> refusedEvents();
    std::optional<std::vector<SavedFile>> savedFiles();

    // The production delivery: the desktop's event delivery.
    static OSStatus system(const Descriptor& event, Descriptor& reply, int32_t sendMode, long timeoutTicks);

  private:
    struct Flags {
        bool closedPlace = false;
        bool noWritePlace = false;
        bool readOnly = false;
        bool screen = false;
        bool other = false;
    };

    void event(std::span<const uint8_t> body, pid_t script, Answer& into);
    Answer decide(std::span<const uint8_t> flat, int32_t sendMode, int32_t timeoutTicks, pid_t script);
    bool refusedByCatalogue(std::span<const uint8_t> flat, Answer& into);
    Answer replyCheck(std::span<const uint8_t> body);
    Answer refuse(const RefusedEvent& record, const Flags& flags);
    void refuse(const RefusedEvent& record, const Flags& flags, Answer& into);
    Answer deliverEvent(const Descriptor& event, const EventTarget& target, const RefusedEvent& record,
                        OSType eventClass, OSType eventId, int32_t sendMode, int32_t timeoutTicks);
    void record(const std::string& path);

    // Checks that later parts of the policy plug into. Each answers as if
    // the check found nothing until that check is built.
    bool catalogueRefuses(const Descriptor& event, const EventTarget& target, OSType eventClass,
                          OSType eventId);
    const Policy& policy() const;
    bool opensServer(const Descriptor& event, OSType eventClass, OSType eventId);
    std::optional<Flags> reachesClosedPlace(const Descriptor& event, const EventTarget& target,
                                            OSType eventClass, OSType eventId);
    std::optional<Answer> openThroughLaunchServices(const Descriptor& event, const EventTarget& target,
                                                    OSType eventClass, OSType eventId, int32_t timeoutTicks,
                                                    pid_t script);
    void handOverFolders(const Descriptor& event, const std::string& bundleId);
    std::optional<std::string> saveTarget(const Descriptor& event, OSType eventClass, OSType eventId);
    std::optional<std::vector<SavedFile>> savedFrom(const std::vector<std::string>& saves);
    std::optional<std::string> catalogueMessage(const std::vector<RefusedEvent>& refused);

    const Settings settings_;
    const ClosedFiles::Places closedPlaces_;
    const ClosedFiles::Places noWritePlaces_;
    const ClosedFiles::Places trustedPlaces_;
    // The closed reads followed by the closed writes, as the request wrote them.
    const std::vector<std::string> closedForOpen_;
    // The same, absolute entries only, folded through their links once per
    // run like the closed places, for the documents the gate opens itself.
    const std::vector<std::string> closedForOpenFolded_;
    // Only the serving loop uses it, one request at a time.
    FolderHandOver handOver_;

    // What the catalogue reads in place; only the serving loop uses them.
    EventTarget catalogueTarget_ = EventTarget::unknown();
    RefusedEvent catalogueRecord_;

    std::mutex lock_;
    std::vector<RefusedEvent> refused_;
    // The answer frame of each refused event, the same every time it comes again.
    std::vector<Bytes> refusedAnswers_;
    Flags flags_;
    std::vector<std::string> saves_;
    // Only the serving loop touches it, one request at a time.
    std::optional<RefusedEvent> lastLocal_;
};

}  // namespace corvane
