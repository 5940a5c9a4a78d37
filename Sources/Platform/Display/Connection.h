#pragma once

// One connection to the X server per service. Each service (capture, posting, the tap, the layout,
// the permission facts) keeps its own Display under its own mutex, so a slow capture never holds up
// a keystroke and no two threads ever interleave requests on one connection.

#include <X11/Xlib.h>

#include <mutex>

namespace corvane::X11 {

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The display named by $DISPLAY, opened on first use and opened again after the server went away;
    // null while there is none. Call with `lock()` held.
    Display* display();
    // The display as it is, without opening one; null when none is open or it broke.
    Display* current();
    // Forgets the display (a service whose set-up failed starts again on the next use).
    void drop();
    std::mutex& lock() { return lock_; }

  private:
    std::mutex lock_;
    Display* display_ = nullptr;
};

// Catches the protocol errors of the requests made while it lives, on this thread: without it Xlib's
// default handler ends the process for a window that vanished between two requests.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    // Waits for the server to answer everything sent so far; true when any of it failed.
    bool failed();

  private:
    Display* display_;
    int before_;
};

// Opens the display named by $DISPLAY, trying again for a while when the server is too busy to
// accept; null when there is none.
Display* open();

// Installs the process's quiet, non-fatal error handlers once; every Connection does it first.
void installErrorHandlers();

}  // namespace corvane::X11
