#pragma once
// The small GTK application the screen reader is read against, on a private
// session bus (and through it a private accessibility bus), for the tests and
// the benchmark. Include it after the test framework: Xlib's None macro
// breaks the framework's own None.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "CorvaneOsa/ProcessHelpers.h"
#include "Deskhand/Scaling.h"
#include "Platform/AccessibilityTree/Tree.h"

namespace corvane::test {

// A line from the descriptor, waiting at most `seconds`.
inline std::string lineFrom(int fd, int seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    void end() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        pid = -1;
        in = out = err = -1;
    }
};

struct LoginWindow {
    static constexpr const char* appId = "corvane-login-test";
    Child bus, app;
    // Where the window's parts are on the screen, as the application reports them.
    nlohmann::json places;

    // Starts the bus and the application; what went wrong, or nothing.
    std::string start() {
        if (!std::getenv("DISPLAY")) return "needs an X display (scripts/with-display)";
        if (Display* display = XOpenDisplay(nullptr)) {
            // A bus launcher of an earlier session may have left its address on the root window.
            XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False));
            XCloseDisplay(display);
        }
        bus.pid = spawnWithPipes({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                 bus.in, bus.out, bus.err);
        const std::string address = bus.pid > 0 ? lineFrom(bus.out, 10) : "";
        if (address.empty()) return "the session bus did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        app.pid = spawnWithPipes({"/usr/bin/python3", CORVANE_LOGIN_WINDOW}, app.in, app.out, app.err);
        if (app.pid > 0) places = nlohmann::json::parse(lineFrom(app.out, 20), nullptr, false);
        if (!places.is_object()) return "the application did not show its window";
        if (!AccessibilityTree::available()) return "the accessibility bus cannot be reached";
        for (int i = 0; i < 100 && !AccessibilityTree::application(app.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!AccessibilityTree::application(app.pid)) return "the application is not on the bus";
        return "";
    }

    void end() {
        app.end();
        bus.end();
    }

    Point at(const char* part) const {
        return {places[part][0].get<double>(), places[part][1].get<double>()};
    }
};

}  // namespace corvane::test
