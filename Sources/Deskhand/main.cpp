// deskhand --socket PATH, with the one-time token on standard input: connects to the host, proves
// itself with the token, checks the host's signature and serves its requests until the host closes
// the socket (exit 0). Any failure before serving ends the program with status 64, before anything
// is written.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ScreenReading/AccessibilityReader.h"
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

using namespace corvane;

namespace {

constexpr int kSetUpFailed = 64;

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
    X11InputTap tapBackend([](std::function<void()> work) { MainQueue::shared().post(std::move(work)); });
    RealInputTap tap(
        tracker,
        [&] {
            channel.send(Message{{"event", "real_input"}, {"ms", tracker.times().last}});
        },
        tapBackend);
    X11ScreenCapture captureBackend;
    ScreenCapturer capturer(captureBackend);
    X11EventPosting postingBackend;
    EventPoster poster(postingBackend);
    AccessibilityReader reader;
    // Reaching the accessibility bus (or finding there is none) once now keeps it off the first
    // request's path.
    AccessibilityTree::available();
    X11Permissions permissions;
    SystemKeyLayout layout;
    Router router(capturer, poster, reader, permissions, tap, tracker, layout);

    // Only schedules the installation; it runs once the main queue runs, after the token line.
    tap.ensure();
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
    MainQueue::shared().run();
}
