#pragma once

// A private session bus for one test, through which the accessibility bus is started on demand (its
// launcher is a D-Bus activated service of at-spi2-core), so deskhand's accessibility permission
// holds. Programs started while it lives find it through DBUS_SESSION_BUS_ADDRESS.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace corvane::testing {

class AccessibilityBus {
  public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;
    ~AccessibilityBus() { stop(); }

    // Forgets any accessibility bus an earlier session left on the root window or in the
    // environment; none is found afterwards unless a session bus is started.
    static void forgetEarlierBuses() {
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        if (Display* display = XOpenDisplay(nullptr)) {
            XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False));
            XCloseDisplay(display);
        }
    }

    // Starts the session bus; what went wrong, or nothing.
    std::string start() {
        forgetEarlierBuses();
        int out[2];
        if (::pipe(out) != 0) return "no pipe";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // It complains on standard error that it may not raise its file limit; nothing to see.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        const int spawned = posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string address;
        for (char c; spawned == 0;) {
            pollfd entry{out[0], POLLIN, 0};
            if (::poll(&entry, 1, 10000) <= 0 || ::read(out[0], &c, 1) != 1 || c == '\n') break;
            address.push_back(c);
        }
        ::close(out[0]);
        if (spawned != 0) pid_ = 0;
        if (address.empty()) return "the session bus did not start";
        if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = before;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return "";
    }

    // Ends the session bus; the accessibility bus launcher it started leaves with it.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
            if (before_)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
            else
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

  private:
    pid_t pid_ = 0;
    std::optional<std::string> before_;
};

}  // namespace corvane::testing
