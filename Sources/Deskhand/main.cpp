// deskhand --socket PATH, with the one-time token on standard input: connects to the host, proves
// itself with the token, checks the host's signature and serves its requests until the host closes
// the socket (exit 0). Any failure before serving ends the program with status 64, before anything
// is written.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Deskhand/Capture.h"
#include "Deskhand/Channel.h"
#include "Deskhand/EventPoster.h"
#include "Deskhand/JobPool.h"
#include "Deskhand/KeyLayout.h"
#include "Deskhand/LineHandler.h"
#include "Deskhand/MainQueue.h"
#include "Deskhand/PeerCheck.h"
#include "Deskhand/RealInput.h"
#include "Deskhand/Router.h"
#include "Deskhand/ScreenReading.h"

using namespace corvane;

namespace {

constexpr int kSetUpFailed = 64;

// The desktop backends (capture, posting, the real-input tap, the keyboard layout, permissions) are
// still to come. Until they exist deskhand runs with these: it has no picture to take and no event
// to post, and says so by reporting neither permission as granted, so the router refuses captures
// and input with "screen_permission_missing".
class NoCapture : public CaptureBackend {
  public:
    ScreenSize mainDisplaySize() override { return {}; }
    std::uint32_t mainDisplayId() override { return 0; }
    std::optional<ShareableContent> shareableContent(bool, bool) override { return std::nullopt; }
    std::optional<CapturedImage> screenshot(const ScreenshotSettings&) override { return std::nullopt; }
    std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage&, double) override {
        return std::nullopt;
    }
};

class NoPosting : public PostingBackend {
  public:
    std::unique_ptr<PlatformEvent> create(const PlatformEventDraft&) override { return nullptr; }
    void post(PlatformEvent&) override {}
    void pause(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

class NoTap : public TapBackend {
  public:
    void onMain(std::function<void()> work) override { MainQueue::shared().post(std::move(work)); }
    bool createTap(std::uint64_t, Listener) override { return false; }
    void enableTap() override {}
    std::int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

class NoLayout : public KeyLayout {
  public:
    std::optional<std::string> character(std::uint16_t) const override { return std::nullopt; }
};

class NoPermissions : public PermissionReading {
  public:
    Permissions read() override { return {}; }
    void prompt() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = HelperArguments::from(std::vector<std::string>(argv, argv + argc));
    if (!arguments) return kSetUpFailed;
    const auto token = HelperToken::read(0);
    if (!token) return kSetUpFailed;
    const auto team = PeerCheck::ownTeam();
    std::optional<std::string> requirement;
    if (team) requirement = PeerCheck::requirement(*team);
    auto connected = Channel::connect(arguments->socketPath, requirement);
    if (!connected) return kSetUpFailed;

    // The long-lived objects: made once here and alive until the process ends, since main never
    // returns.
    Channel& channel = *connected;
    RealInputTracker tracker;
    NoTap tapBackend;
    RealInputTap tap(
        tracker,
        [&] {
            channel.send(Message{{"event", "real_input"}, {"ms", tracker.times().last}});
        },
        tapBackend);
    NoCapture captureBackend;
    ScreenCapturer capturer(captureBackend);
    NoPosting postingBackend;
    EventPoster poster(postingBackend);
    EmptyScreenReader reader;
    NoPermissions permissions;
    NoLayout layout;
    Router router(capturer, poster, reader, permissions, tap, tracker, layout);

    // Only schedules the installation; it runs once the main queue runs, after the token line.
    tap.ensure();
    const auto schedule = [](std::function<void()> job) { JobPool::shared().submit(std::move(job)); };
    const auto send = [&channel](const Message& message) { channel.send(message); };
    channel.start(
        *token, [&](std::string_view line) { handleLine(line, router, schedule, send); },
        [] {
            // The host closed the socket: that is how it ends us. Jobs still running are abandoned.
            std::_Exit(0);
        });
    MainQueue::shared().run();
}
