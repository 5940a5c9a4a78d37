#pragma once
// Who an Apple event goes to, and an event's class and id as one value.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "AppleEvents/Descriptor.h"

namespace corvane {

class EventTarget {
  public:
    static EventTarget app(std::string bundleId) { return EventTarget(std::move(bundleId)); }
    static EventTarget thisProcess() { return EventTarget(Kind::thisProcess); }
    static EventTarget unknown() { return EventTarget(Kind::unknown); }

    bool isApp() const { return kind_ == Kind::app; }
    bool isThisProcess() const { return kind_ == Kind::thisProcess; }
    bool isUnknown() const { return kind_ == Kind::unknown; }
    // The bundle identifier as the platform reported it (case kept); only for app targets.
    std::optional<std::string> bundleId() const {
        if (!isApp()) return std::nullopt;
        return bundleId_;
    }
    // The same without a copy; valid while the target lives.
    std::optional<std::string_view> bundleIdView() const {
        if (!isApp()) return std::nullopt;
        return std::string_view(bundleId_);
    }

    // The same target made to name another application, its text rewritten in
    // place: a loop that reads one address after another allocates nothing
    // once it has seen its longest bundle identifier.
    void becomeApp(std::string_view bundleId) {
        kind_ = Kind::app;
        bundleId_.assign(bundleId);
    }
    void becomeThisProcess() {
        kind_ = Kind::thisProcess;
        bundleId_.clear();
    }
    void becomeUnknown() {
        kind_ = Kind::unknown;
        bundleId_.clear();
    }

    bool operator==(const EventTarget&) const = default;

  private:
    enum class Kind { app, thisProcess, unknown };
    explicit EventTarget(Kind kind) : kind_(kind) {}
    explicit EventTarget(std::string bundleId) : kind_(Kind::app), bundleId_(std::move(bundleId)) {}
    Kind kind_;
    std::string bundleId_;
};

struct EventPair {
    OSType eventClass = 0;
    OSType eventId = 0;
    bool operator==(const EventPair&) const = default;
};

// The bundle identifier of the running application with this process id, if
// there is one; the desktop provides it in production.
using RunningApplicationLookup = std::function<std::optional<std::string>(pid_t)>;

// An attribute of an event read as a four-character code.
std::optional<OSType> code(const Descriptor& event, OSType key);

// The target of an event from its address attribute. `own` is the process
// that created the event (the script child); `lookup` finds running apps.
EventTarget target(const Descriptor& event, pid_t own, const RunningApplicationLookup& lookup);

}  // namespace corvane

template <>
struct std::hash<corvane::EventPair> {
    size_t operator()(const corvane::EventPair& pair) const noexcept {
        // Class then id, as one 64-bit value.
        return std::hash<uint64_t>()((uint64_t{pair.eventClass} << 32) | pair.eventId);
    }
};
