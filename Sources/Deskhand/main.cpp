// deskhand --socket PATH, with the one-time token on standard input: connects to the host, proves
// itself with the token, checks the host's signature and serves its requests until the host closes
// the socket (exit 0). Any failure before serving ends the program with status 64, before anything
// is written.

#include <atomic>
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
#include "Platform/AccessibilityTree/Tree.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/InputTap.h"
#include "Platform/Display/Permissions.h"
#include "Platform/Display/ScreenCapture.h"
#include "Platform/Display/SystemKeyLayout.h"
#include "Platform/ScreenReading/AccessibilityReader.h"

using namespace corvane;

namespace {

constexpr int kSetUpFailed = 64;
// How long the set-up waits for the display's facts to be kept from events before it lets the
// host in anyway; requests then ask the server, as they do whenever the facts are unknown.
constexpr int kWatchWaitMs = 2000;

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

    // A session's first picture would pay, on the host's clock, for what only a first one needs:
    // a connection's extension queries, the shared segment mapped on both sides (on a virtual
    // machine each page's first touch is a fault of its own, tens of microseconds, and a screen is
    // thousands of pages), memory for the picture, the compressor's first use, and a worker thread
    // to run it on. One picture taken now on the pool, shown to nobody, pays for all of that while
    // the rest is set up. Not before the host has passed its check: nothing of the screen is read
    // for a peer that is not ours.
    X11ScreenCapture captureBackend;
    ScreenCapturer capturer(captureBackend);
    X11Permissions permissions;
    JobPool::shared().submit([&capturer] {
        (void)capturer.capture(Router::initialMaxWidth, Router::defaultQuality, std::nullopt);
    });

    // The long-lived objects: made once here and alive until the process ends, since main never
    // returns.
    Channel& channel = *connected;
    RealInputTracker tracker;
    // Notices go out only after the token line, which must come first; the tracker keeps the times
    // of input heard before.
    std::atomic<bool> serving = false;
    X11InputTap tapBackend([](std::function<void()> work) { MainQueue::shared().post(std::move(work)); });
    RealInputTap tap(
        tracker,
        [&] {
            if (serving.load()) channel.send(Message{{"event", "real_input"}, {"ms", tracker.times().last}});
        },
        tapBackend);
    X11EventPosting postingBackend;
    EventPoster poster(postingBackend);
    AccessibilityReader reader;
    // Reaching the accessibility bus (or finding there is none) once now keeps it off the first
    // request's path.
    AccessibilityTree::available();
    SystemKeyLayout layout;
    Router router(capturer, poster, reader, permissions, tap, tracker, layout);

    // The host gets its token line only once the set-up has finished, the tap installed on the
    // main queue among it: its first request then finds a quiet process.
    tap.ensure();
    MainQueue::shared().drain();
    permissions.waitWatching(kWatchWaitMs);
    JobPool::shared().waitIdle();
    const auto schedule = [](std::function<void()> job) { JobPool::shared().submit(std::move(job)); };
    const auto send = [&channel](const Message& message) { return channel.send(message); };
    channel.start(
        *token,
        [&](const ReceivedLine& line) {
            // A line past the reader's bound whose id cannot be found would leave the host waiting
            // for an answer that never comes: ending the session tells it at once.
            if (!handleReceived(line, router, schedule, send)) {
                postingBackend.leave();
                std::_Exit(0);
            }
        },
        [&postingBackend] {
            // The host closed the socket: that is how it ends us. Jobs still running are abandoned,
            // but the keys the poster bound are put back first.
            postingBackend.leave();
            std::_Exit(0);
        });
    serving.store(true);
    MainQueue::shared().run();
}
