// The desktop's screen saver (com.apple.ScreenSaver.Engine): activating it
// starts the display's own screen saver, and quitting it ends the saver
// again. While the saver runs the session counts as locked, so deskhand
// refuses input until the user comes back; a bot can only take its own hands
// off the screen this way, never gain anything.
//
// Starting the application alone does not start the saver: the desktop
// starts applications hidden, and a hidden start takes nothing of the screen.
// It has no windows of its own (the saver is the X server's), so it is a
// background application and never counts as the process in front.

#include <X11/Xlib.h>

#include <memory>

#include "HostKit/Host.h"

using namespace corvane;

namespace {

// The display named by DISPLAY, opened for one request: the saver belongs to
// the X server, not to this connection, so nothing is lost when it closes.
using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayHandle openDisplay() {
    return DisplayHandle(XOpenDisplay(nullptr), &XCloseDisplay);
}

Descriptor forceSaver(int mode) {
    const auto display = openDisplay();
    if (!display)
        return HostKit::Reply::error(AEError::eventFailed,
                                     "ScreenSaverEngine got an error: There is no screen.");
    XForceScreenSaver(display.get(), mode);
    XSync(display.get(), False);
    return HostKit::Reply::empty();
}

}  // namespace

int main() {
    HostKit::Host host;
    const auto start = [](const HostKit::Request&) { return forceSaver(ScreenSaverActive); };
    host.on(fourCC("misc"), fourCC("actv"), start);
    host.on(fourCC("aevt"), fourCC("rapp"), start);
    host.on(fourCC("aevt"), fourCC("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(fourCC("aevt"), fourCC("quit"),
            [](const HostKit::Request&) { return forceSaver(ScreenSaverReset); });
    return host.run();
}
