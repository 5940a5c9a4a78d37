#pragma once

// Hand-written fakes of the input interfaces, for the tests of planning, posting and the router.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Deskhand/EventPoster.h"
#include "Deskhand/KeyLayout.h"
#include "Deskhand/KeyMap.h"

namespace corvane::testing {

// A keyboard layout: the US positions of the key map's single-character names, with any code
// overridden (or, with an absent character, made silent) by a test. The platform refuses nothing
// beyond the key map's own refusals, unless a test names (code, flags) presses it refuses.
class FakeKeyLayout : public KeyLayout {
  public:
    std::map<std::uint16_t, std::optional<std::string>> overrides;
    bool unavailable = false;  // the layout data cannot be read at all
    std::set<std::pair<std::uint16_t, std::uint64_t>> platformRefuses;

    FakeKeyLayout() = default;
    explicit FakeKeyLayout(std::map<std::uint16_t, std::optional<std::string>> changed)
        : overrides(std::move(changed)) {}

    std::optional<std::string> character(std::uint16_t code) const override {
        if (unavailable) return std::nullopt;
        if (auto found = overrides.find(code); found != overrides.end()) return found->second;
        for (const auto& [name, usual] : KeyMap::codes())
            if (usual == code && name.size() == 1) return name;
        return std::nullopt;
    }
    bool refuses(std::uint16_t code, std::uint64_t flags) const override {
        return platformRefuses.count({code, flags}) != 0;
    }
};

// The router's view of the poster: remembers what it was asked to post and ends as told.
class FakeInputPosting : public InputPosting {
  public:
    struct Call {
        std::vector<SyntheticEvent> events;
        std::uint64_t since;
    };

    InputRun stopCounter;
    InputEnd end = InputEnd::finished;
    // When set, every event is shown to `allowed` first, like the real poster; the first refused one
    // ends the call with the system-menu result.
    bool consultAllowed = true;
    std::vector<Call> calls;
    std::vector<SyntheticEvent> allowedEvents;

    InputRun& run() override { return stopCounter; }
    InputEnd post(const std::vector<SyntheticEvent>& events, std::uint64_t since,
                  const std::function<bool(const SyntheticEvent&)>& allowed) override {
        calls.push_back({events, since});
        if (stopCounter.count() != since) return InputEnd::stopped;
        if (consultAllowed && allowed) {
            for (const SyntheticEvent& event : events) {
                if (!allowed(event)) return InputEnd::systemMenu;
                allowedEvents.push_back(event);
            }
        }
        return end;
    }
};

// The platform under the poster: records every event it posts, with its user data, and every pause.
class FakePostingBackend : public PostingBackend {
  public:
    struct Posted {
        PlatformEventDraft draft;
        std::int64_t userData;
    };

    class Event : public PlatformEvent {
      public:
        explicit Event(PlatformEventDraft s) : draft(std::move(s)) {}
        void setUserData(std::int64_t value) override { userData = value; }
        PlatformEventDraft draft;
        std::int64_t userData = 0;
    };

    std::vector<Posted> posted;
    int pauses = 0;
    std::chrono::microseconds paused{0};
    // Says which events cannot be made; none by default.
    std::function<bool(const PlatformEventDraft&)> refuses;
    // Runs after each post and each pause: lets a test press "stop" part way through.
    std::function<void()> afterPost;
    std::function<void()> afterPause;

    std::unique_ptr<PlatformEvent> create(const PlatformEventDraft& draft) override {
        if (refuses && refuses(draft)) return nullptr;
        return std::make_unique<Event>(draft);
    }
    void post(PlatformEvent& event) override {
        auto& made = static_cast<Event&>(event);
        posted.push_back({made.draft, made.userData});
        if (afterPost) afterPost();
    }
    void pause(std::chrono::microseconds duration) override {
        ++pauses;
        paused += duration;
        if (afterPause) afterPause();
    }
};

}  // namespace corvane::testing
