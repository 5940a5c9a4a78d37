#include "Platform/Display/InputTap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/InputLedger.h"

namespace corvane {

namespace {

constexpr std::chrono::milliseconds pointerLook{100};

}  // namespace

// Shared between the main thread (which alone touches the display) and the watcher thread (which
// only waits on the connection's descriptor), and kept alive by work still queued for the main
// thread.
struct X11InputTap::State {
    Display* display = nullptr;
    int xiOpcode = 0;
    std::uint64_t mask = 0;
    Listener listener;
    std::set<KeyCode> modifierKeys;
    std::optional<InputLedger::Point> pointer;  // where the pointer stood when last looked at

    int stopFd = -1;
    std::mutex lock;
    std::condition_variable drained;
    bool pumping = false;
    bool stopping = false;

    // The last owner is the tap or, after it, work that ran on the main thread: either way nothing
    // else reads the display any more.
    ~State() {
        if (display) XCloseDisplay(display);
    }

    void readModifierKeys() {
        modifierKeys.clear();
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i)
                if (map->modifiermap[i]) modifierKeys.insert(map->modifiermap[i]);
            XFreeModifiermap(map);
        }
    }

    // Whether a raw event is one the poster entered in the ledger.
    static bool ours(const XIRawEvent& raw) {
        switch (raw.evtype) {
            case XI_RawKeyPress:
                return InputLedger::shared().heard(InputLedger::Kind::key, raw.detail);
            case XI_RawButtonPress:
                return InputLedger::shared().heard(InputLedger::Kind::button, raw.detail);
            case XI_RawMotion: {
                // Absolute moves (XTest's) give the new position in the first two valuators; a
                // relative device's deltas will not match a position we moved to.
                double values[2];
                int found = 0;
                for (int axis = 0, at = 0; axis < raw.valuators.mask_len * 8 && found < 2; ++axis)
                    if (XIMaskIsSet(raw.valuators.mask, axis)) {
                        if (axis == found) values[found++] = raw.valuators.values[at];
                        ++at;
                    }
                std::optional<InputLedger::Point> at;
                if (found == 2)
                    at = InputLedger::Point{static_cast<int>(std::lround(values[0])),
                                            static_cast<int>(std::lround(values[1]))};
                return InputLedger::shared().heard(InputLedger::Kind::motion, 0, at);
            }
            default:
                return false;
        }
    }

    // A warp (XWarpPointer, `xdotool mousemove`) makes no raw event: the pointer found somewhere
    // other than where it was and where our last move put it was moved by someone else.
    void lookAtPointer() {
        Window root = 0, child = 0;
        int x = 0, y = 0, windowX = 0, windowY = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                           &buttons))
            return;
        const InputLedger::Point now{x, y};
        const bool moved = pointer && *pointer != now;
        pointer = now;
        if (moved && (mask >> 5) & 1 && !InputLedger::shared().ownPosition(now)) listener(5, 0);  // mouse-moved
    }

    // Main thread: everything the connection has for us.
    void pump() {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                if (event.xmapping.request == MappingModifier || event.xmapping.request == MappingKeyboard) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    if (event.xmapping.request == MappingModifier) readModifierKeys();
                }
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode) continue;
            if (!XGetEventData(display, &event.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            const bool modifier =
                raw->evtype == XI_RawKeyPress && modifierKeys.count(static_cast<KeyCode>(raw->detail)) > 0;
            const std::uint32_t type = platformType(raw->evtype, raw->detail, modifier);
            // Every raw event is matched, counted or not, so that none of ours is left in the ledger.
            const bool own = ours(*raw);
            if (type && type < 64 && (mask >> type) & 1) listener(type, own ? syntheticEventMarker : 0);
            XFreeEventData(display, &event.xcookie);
        }
        lookAtPointer();
    }
};

X11InputTap::X11InputTap(MainRunner onMain) : onMain_(std::move(onMain)), state_(std::make_shared<State>()) {}

X11InputTap::~X11InputTap() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->stopping = true;
    }
    state_->drained.notify_all();
    if (state_->stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(state_->stopFd, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    if (state_->stopFd >= 0) ::close(state_->stopFd);
    // The display closes with the state: work still queued for the main thread may hold it.
}

void X11InputTap::onMain(std::function<void()> work) {
    onMain_(std::move(work));
}

std::int64_t X11InputTap::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint32_t X11InputTap::platformType(int rawType, int detail, bool modifierKey) {
    switch (rawType) {
        case XI_RawKeyPress:
            return modifierKey ? 12 : 10;  // flags-changed, key-down
        case XI_RawButtonPress:
            if (detail == 1) return 1;                  // left-mouse-down
            if (detail == 3) return 3;                  // right-mouse-down
            if (detail >= 4 && detail <= 7) return 22;  // the wheel's buttons: scroll-wheel
            return 25;                                  // other-mouse-down
        case XI_RawMotion:
            return 5;  // mouse-moved
        default:
            return 0;
    }
}

bool X11InputTap::createTap(std::uint64_t mask, Listener listener) {
    State& state = *state_;
    if (state.display) return true;
    Display* display = X11::open();
    if (!display) return false;
    int eventBase = 0, errorBase = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &state.xiOpcode, &eventBase, &errorBase) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        XCloseDisplay(display);
        return false;
    }
    unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawBits, XI_RawKeyPress);
    XISetMask(rawBits, XI_RawButtonPress);
    XISetMask(rawBits, XI_RawMotion);
    XIEventMask masks[1] = {{XIAllMasterDevices, sizeof rawBits, rawBits}};
    X11::ErrorTrap trap(display);
    XISelectEvents(display, DefaultRootWindow(display), masks, 1);
    if (trap.failed()) {
        XCloseDisplay(display);
        return false;
    }
    state.stopFd = eventfd(0, EFD_CLOEXEC);
    if (state.stopFd < 0) {
        XCloseDisplay(display);
        return false;
    }
    state.display = display;
    state.mask = mask;
    state.listener = std::move(listener);
    state.readModifierKeys();
    state.lookAtPointer();
    watcher_ = std::thread([this] { watch(); });
    return true;
}

// Waits for the connection to have something, has the main thread read it, and waits for that to
// finish before looking again: only the main thread reads the connection.
void X11InputTap::watch() {
    std::shared_ptr<State> state = state_;
    const int fd = ConnectionNumber(state->display);
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
        // Woken at least every so often to look where the pointer is.
        const int ready = ::poll(fds, 2, static_cast<int>(pointerLook.count()));
        if (ready < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;  // the server went away
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->stopping) return;
            state->pumping = true;
        }
        onMain_([state] {
            state->pump();
            std::lock_guard<std::mutex> guard(state->lock);
            state->pumping = false;
            state->drained.notify_all();
        });
        std::unique_lock<std::mutex> guard(state->lock);
        state->drained.wait(guard, [&] { return !state->pumping || state->stopping; });
        if (state->stopping) return;
    }
}

}  // namespace corvane
