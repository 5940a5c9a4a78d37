#include "Platform/Display/Connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::X11 {

namespace {

// Errors counted per thread: a connection is only used by the thread holding its mutex, and Xlib
// calls the handler on the thread that reads the error.
thread_local int errorCount = 0;

// Displays whose connection broke; their Display records are abandoned, never touched again.
std::mutex brokenLock;
std::vector<Display*>& brokenDisplays() {
    static std::vector<Display*> displays;
    return displays;
}

int onError(Display*, XErrorEvent*) {
    ++errorCount;
    return 0;
}

int onIOError(Display*) {
    return 0;
}

// Called by Xlib instead of exit() when a connection breaks: the service sees its display as gone
// and opens a new one on its next use.
void onIOErrorExit(Display* display, void*) {
    std::lock_guard<std::mutex> guard(brokenLock);
    brokenDisplays().push_back(display);
}

bool isBroken(Display* display) {
    std::lock_guard<std::mutex> guard(brokenLock);
    const auto& broken = brokenDisplays();
    return std::find(broken.begin(), broken.end(), display) != broken.end();
}

}  // namespace

Display* open() {
    installErrorHandlers();
    // A busy server accepts connections late, and a full backlog refuses them with EAGAIN, which
    // Xlib does not retry.
    for (int attempt = 0;; ++attempt) {
        errno = 0;
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (errno != EAGAIN || attempt == 4) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void installErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(onError);
        XSetIOErrorHandler(onIOError);
    });
}

Connection::~Connection() {
    if (display_ && !isBroken(display_)) XCloseDisplay(display_);
}

Display* Connection::display() {
    installErrorHandlers();
    if (display_ && isBroken(display_)) display_ = nullptr;  // left as it is: Xlib has torn it down
    if (!display_) {
        display_ = open();
        if (display_) XSetIOErrorExitHandler(display_, onIOErrorExit, nullptr);
    }
    return display_;
}

Display* Connection::current() {
    if (display_ && isBroken(display_)) display_ = nullptr;
    return display_;
}

void Connection::drop() {
    if (display_ && !isBroken(display_)) XCloseDisplay(display_);
    display_ = nullptr;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), before_(errorCount) {}

ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::failed() {
    XSync(display_, False);
    return errorCount != before_;
}

}  // namespace corvane::X11
