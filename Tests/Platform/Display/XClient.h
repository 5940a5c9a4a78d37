#pragma once

// A small X client for the tests: windows of named applications, and the events they receive.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Display/Connection.h"

namespace corvane::testing {

struct Heard {
    int type = 0;  // KeyPress, ButtonPress, ...
    int x = 0, y = 0;
    unsigned int button = 0;
    unsigned int state = 0;
    KeySym keysym = NoSymbol;
    Time time = 0;
    Window window = 0;  // the window that received it
};

class XClient {
  public:
    // Xlib reads the keyboard's XKB map at the first key it translates, and misses key bindings
    // changed around that first read; an application has read its map long before anyone types into
    // it, and so does this client.
    XClient() : display_(openPatiently()) {
        if (display_) XkbKeycodeToKeysym(display_, 38, 0, 0);
    }

    // The test machine may be busy enough for the server to turn connections away for a while.
    static Display* openPatiently() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (Display* display = X11::open()) return display;
            ::poll(nullptr, 0, 40);
        }
        return nullptr;
    }
    ~XClient() {
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }
    Display* display() { return display_; }

    // A mapped window filled with `rgb`, with WM_CLASS (instance, klass), listening to input. A managed
    // window is left to the window manager (when one runs), which frames it and may move it.
    Window window(int x, int y, int width, int height, unsigned long rgb, const std::string& instance,
                  const std::string& klass, bool managed = false) {
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        attributes.override_redirect = managed ? False : True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | ExposureMask | StructureNotifyMask;
        const Window window =
            XCreateWindow(display_, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
        XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(klass.c_str())};
        XSetClassHint(display_, window, &hint);
        if (managed) {
            XSizeHints size{};
            size.flags = USPosition | USSize;
            size.x = x;
            size.y = y;
            size.width = width;
            size.height = height;
            XSetWMNormalHints(display_, window, &size);
            XWMHints hints{};
            hints.flags = InputHint;
            hints.input = True;  // takes keyboard focus
            XSetWMHints(display_, window, &hints);
        }
        if (owner > 0) {
            const unsigned long pid = static_cast<unsigned long>(owner);
            XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XMapRaised(display_, window);
        XSync(display_, False);
        windows_.push_back(window);
        // Wait until it is on screen.
        collect(std::chrono::milliseconds(2000), [&](const XEvent& e) { return e.type == MapNotify; });
        return window;
    }

    // Where the window's top-left corner is on the screen, wherever a window manager put it.
    std::pair<int, int> origin(Window window) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    void focus(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void destroyAll() {
        for (Window w : windows_) XDestroyWindow(display_, w);
        windows_.clear();
        XSync(display_, False);
    }

    // Input events received within `limit`, until `done` says so (keyboard mapping changes applied
    // in order, as any client applies them).
    std::vector<Heard> collect(std::chrono::milliseconds limit,
                               const std::function<bool(const XEvent&)>& done = {}) {
        std::vector<Heard> out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                } else if (event.type == KeyPress || event.type == KeyRelease) {
                    Heard heard{event.type,       event.xkey.x, event.xkey.y,   0,
                                event.xkey.state, NoSymbol,     event.xkey.time, event.xkey.window};
                    char buffer[16];
                    XLookupString(&event.xkey, buffer, sizeof buffer, &heard.keysym, nullptr);
                    out.push_back(heard);
                } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                    out.push_back({event.type, event.xbutton.x, event.xbutton.y, event.xbutton.button,
                                   event.xbutton.state, NoSymbol, event.xbutton.time, event.xbutton.window});
                } else if (event.type == MotionNotify) {
                    out.push_back({event.type, event.xmotion.x, event.xmotion.y, 0, event.xmotion.state,
                                   NoSymbol, event.xmotion.time, event.xmotion.window});
                }
                if (done && done(event)) return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            pollfd entry{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 20)));
        }
    }

    // The process the windows made from now on name as theirs (_NET_WM_PID); none when 0.
    int owner = 0;

  private:
    Display* display_;
    std::vector<Window> windows_;
};

inline std::vector<Heard> only(const std::vector<Heard>& events, int type) {
    std::vector<Heard> out;
    for (const Heard& h : events)
        if (h.type == type) out.push_back(h);
    return out;
}

inline bool haveDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XClient::openPatiently();
    if (display) XCloseDisplay(display);
    return display != nullptr;
}

}  // namespace corvane::testing
