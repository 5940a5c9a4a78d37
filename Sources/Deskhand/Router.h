#pragma once

// Turns each decoded request into exactly one reply. The ordering-critical part of a request runs
// on the reader thread in line order (`receive`); the rest runs later in a request job.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "Deskhand/Capture.h"
#include "Deskhand/Channel.h"
#include "Deskhand/EventPoster.h"
#include "Deskhand/HelperRequest.h"
#include "Deskhand/KeyLayout.h"
#include "Deskhand/RealInput.h"
#include "Deskhand/Scaling.h"
#include "Deskhand/ScreenReading.h"

namespace corvane {

class Router {
  public:
    // Picture width the host's points refer to until the first full-screen capture.
    static constexpr int initialMaxWidth = 1280;
    static constexpr double defaultQuality = 0.7;

    Router(ScreenCapturing& screen, InputPosting& input, ScreenReading& reader,
           PermissionReading& permissions, RealInputWatching& watcher, RealInputTracker& tracker,
           KeyLayout& layout)
        : screen_(screen),
          input_(input),
          reader_(reader),
          permissions_(permissions),
          watcher_(watcher),
          tracker_(tracker),
          layout_(layout) {}

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Reader thread only. A stop takes effect here and an input records the stop count here, so a
    // stop ends every input received before it; the returned function makes the reply.
    std::function<Message()> receive(const HelperRequest& request);

    // The reply to any type but "input" and "stop_input".
    Message answer(const HelperRequest& request);
    // The reply to "input", posting only while the stop count still equals `since`.
    Message post(const HelperRequest& request, std::uint64_t since);

    Message capture(const HelperRequest& request);
    Message element(const HelperRequest& request);
    Message focused();
    Message front();
    Message dialogs(const HelperRequest& request);
    Message state();
    Message askPermissions();
    bool reachesSystemMenu(const HelperRequest& request);

    // The element-facts reply; every value null when there is no element.
    static Message facts(const std::optional<ElementInfo>& info);

    // The current screen with the picture width the host's points refer to.
    Scaling scaling();

  private:
    ScreenCapturing& screen_;
    InputPosting& input_;
    ScreenReading& reader_;
    PermissionReading& permissions_;
    RealInputWatching& watcher_;
    RealInputTracker& tracker_;
    KeyLayout& layout_;
    std::mutex lock_;  // guards maxWidth_ and the screen-size read that goes with it
    int maxWidth_ = initialMaxWidth;
};

}  // namespace corvane
