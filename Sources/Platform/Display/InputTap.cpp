#include "Platform/Display/InputTap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "Deskhand/SyntheticEvent.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/OwnDevice.h"

namespace corvane {

// Shared between the main thread (which alone touches the display) and the watcher thread (which
// only waits on the connection's descriptor), and kept alive by work still queued for the main
// thread.
struct X11InputTap::State {
    Display* display = nullptr;
    int xiOpcode = 0;
    std::uint64_t mask = 0;
    Listener listener;
    std::set<int> ownDevices;
    std::set<KeyCode> modifierKeys;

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

    void readOwnDevices() {
        ownDevices.clear();
        int count = 0;
        if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
            for (int i = 0; i < count; ++i)
                if (devices[i].name && OwnDevice::owns(devices[i].name))
                    ownDevices.insert(devices[i].deviceid);
            XIFreeDeviceInfo(devices);
        }
    }

    void readModifierKeys() {
        modifierKeys.clear();
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i)
                if (map->modifiermap[i]) modifierKeys.insert(map->modifiermap[i]);
            XFreeModifiermap(map);
        }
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
            if (event.xcookie.evtype == XI_HierarchyChanged) {
                readOwnDevices();
            } else {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                const bool modifier = raw->evtype == XI_RawKeyPress &&
                                      modifierKeys.count(static_cast<KeyCode>(raw->detail)) > 0;
                const std::uint32_t type = platformType(raw->evtype, raw->detail, modifier);
                if (type && type < 64 && (mask >> type) & 1) {
                    const bool ours = ownDevices.count(raw->deviceid) || ownDevices.count(raw->sourceid);
                    listener(type, ours ? syntheticEventMarker : 0);
                }
            }
            XFreeEventData(display, &event.xcookie);
        }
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
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof rawBits, rawBits},
                            {XIAllDevices, sizeof hierarchyBits, hierarchyBits}};
    X11::ErrorTrap trap(display);
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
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
    state.readOwnDevices();
    state.readModifierKeys();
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
        if (::poll(fds, 2, -1) < 0) continue;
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
