#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Deskhand/Scaling.h"
#include "Deskhand/SyntheticEvent.h"

namespace corvane {

// The stop counter: "stop_input" adds one; a sequence stops as soon as the count differs from the
// value it had when its request was received.
class InputRun {
  public:
    void stop();
    std::uint64_t count() const;

  private:
    mutable std::mutex lock_;
    std::uint64_t count_ = 0;
};

enum class InputEnd {
    finished,
    stopped,     // the stop counter moved
    systemMenu,  // a keystroke would have gone into an open system menu
};

// What the router asks of the input poster.
class InputPosting {
  public:
    virtual ~InputPosting() = default;
    virtual InputRun& run() = 0;
    // Posts `events` in order, ending early when the stop count differs from `since` or `allowed`
    // refuses an event; whatever was left held is released before returning.
    virtual InputEnd post(const std::vector<SyntheticEvent>& events, std::uint64_t since,
                          const std::function<bool(const SyntheticEvent&)>& allowed) = 0;
};

// Event types as the platform numbers them.
enum class PlatformEventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    keyDown = 10,
    keyUp = 11,
    scrollWheel = 22,
};

// One platform event as the poster wants it made. Fields that do not apply to the type stay zero.
struct PlatformEventDraft {
    PlatformEventType type = PlatformEventType::mouseMoved;
    Point point;                           // mouse events
    int button = 0;                        // mouse events: 0 left, 1 right
    std::int64_t clickState = 0;           // mouse events
    std::array<std::int32_t, 3> wheels{};  // scroll, in lines: vertical, horizontal, third
    std::uint16_t keyCode = 0;             // keyboard events
    std::u16string unicode;                // keyboard events that type text: the character's UTF-16 units
    std::optional<std::uint64_t> flags;    // absent: left as the platform makes it
    bool operator==(const PlatformEventDraft&) const = default;
};

// One event made by the platform, ready to post.
class PlatformEvent {
  public:
    virtual ~PlatformEvent() = default;
    virtual void setUserData(std::int64_t value) = 0;
};

using PlatformEventGroup = std::vector<std::unique_ptr<PlatformEvent>>;

// The platform side of posting.
class PostingBackend {
  public:
    virtual ~PostingBackend() = default;
    // Makes one event as described; null when the platform cannot.
    virtual std::unique_ptr<PlatformEvent> create(const PlatformEventDraft& draft) = 0;
    // Posts it into the system's event stream where hardware events enter.
    virtual void post(PlatformEvent& event) = 0;
    virtual void pause(std::chrono::microseconds duration) = 0;
};

// Posts planned events at a steady pace, watching the stop counter, and releases what an early end
// left held.
class EventPoster : public InputPosting {
  public:
    static constexpr std::chrono::microseconds pace{8000};

    explicit EventPoster(PostingBackend& backend) : backend_(backend) {}

    InputRun& run() override { return run_; }
    InputEnd post(const std::vector<SyntheticEvent>& events, std::uint64_t since,
                  const std::function<bool(const SyntheticEvent&)>& allowed) override;

    // The platform events for one synthetic event: one group holding one event, or for text one
    // [down, up] group per user-perceived character. An event that cannot be made is left out.
    std::vector<PlatformEventGroup> make(const SyntheticEvent& event);
    // The drafts `make` asks the platform for, group by group.
    static std::vector<std::vector<PlatformEventDraft>> drafts(const SyntheticEvent& event);

  private:
    void postMarked(PlatformEventGroup& group);

    PostingBackend& backend_;
    InputRun run_;
};

}  // namespace corvane
