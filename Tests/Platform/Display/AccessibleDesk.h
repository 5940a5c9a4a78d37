#pragma once

// A private session bus for one test, and with it a private accessibility bus that deskhand reads,
// with small GTK programs on it. deskhand finds the bus through the environment the test host
// passes on; the desk puts the environment back as it ends.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Display/XClient.h"

extern char** environ;

namespace corvane::testing {

class AccessibleDesk {
  public:
    AccessibleDesk() {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    }
    AccessibleDesk(const AccessibleDesk&) = delete;
    AccessibleDesk& operator=(const AccessibleDesk&) = delete;
    ~AccessibleDesk() {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            ::kill(it->pid, SIGKILL);
            ::waitpid(it->pid, nullptr, 0);
            ::close(it->out);
        }
        forgetBus();
        if (saved_)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // No bus at all: nothing in the environment, nothing left on the root window.
    static void forgetBus() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (Display* display = XClient::openPatiently()) {
            // The bus launcher leaves the accessibility bus's address on the root window.
            XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False));
            XCloseDisplay(display);
        }
    }

    // Starts the session bus; false when it did not come up.
    bool start() {
        forgetBus();
        const std::string address = run({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        if (address.empty()) return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }

    // Starts a program on the bus and gives its first line of output (empty when none came).
    std::string run(const std::vector<std::string>& command, pid_t* started = nullptr) {
        std::vector<std::string> args = command;
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return "";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (failed) {
            ::close(fds[0]);
            return "";
        }
        children_.push_back({pid, fds[0]});
        if (started) *started = pid;
        return line(fds[0]);
    }

    // Ends a program it started, politely, and waits for it.
    void stop(pid_t pid) {
        for (auto it = children_.begin(); it != children_.end(); ++it)
            if (it->pid == pid) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
                ::close(it->out);
                children_.erase(it);
                return;
            }
    }

  private:
    struct Child {
        pid_t pid;
        int out;
    };

    static std::string line(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fd, &c, 1) != 1) break;
            if (c == '\n') return text;
            text += c;
        }
        return text;
    }

    std::optional<std::string> saved_;
    std::vector<Child> children_;
};

// The test's own X windows answered for on the accessibility bus: a windowless application on a
// private bus, whose process the windows name as their owner. deskhand refuses input that lands
// where nobody answers, as it would for an application that is not on the bus.
struct AnsweredWindows {
    explicit AnsweredWindows(XClient& client) {
        if (!desk.start()) return;
        const std::string pid = desk.run({"/usr/bin/python3", CORVANE_TEST_PROGRAMS "/stand_in.py"});
        if (!pid.empty()) client.owner = std::stoi(pid);
    }
    AccessibleDesk desk;
};

}  // namespace corvane::testing
