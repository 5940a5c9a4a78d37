#pragma once
// An X server (Xvfb) of one test's own, named by DISPLAY while it lives;
// without Xvfb, no display at all.
// The screen saver belongs to the display: a test that turns it on does so
// here, so the tests that read the shared display's lock meanwhile (deskhand's,
// run beside these) never see it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace corvane::testing {

class PrivateDisplay {
  public:
    PrivateDisplay() {
        if (const char* old = std::getenv("DISPLAY")) previous_ = old;
        // Xvfb picks a free display number itself and writes it to the pipe
        // once it listens, so tests starting theirs at once never collide.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) == 0) {
            const std::string fd = std::to_string(ready[1]);
            const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen",  "0",
                                  "640x480x24", "-nolisten",  "tcp",      "-noreset", nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            const bool spawned =
                posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
            posix_spawn_file_actions_destroy(&actions);
            close(ready[1]);
            std::string number;
            char c = 0;
            while (spawned && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
            close(ready[0]);
            if (spawned && !number.empty()) {
                pid_ = pid;
                setenv("DISPLAY", (":" + number).c_str(), 1);
            } else if (spawned) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (pid_ <= 0) unsetenv("DISPLAY");
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (previous_)
            setenv("DISPLAY", previous_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False when Xvfb is missing or would not start; DISPLAY is then unset.
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    std::optional<std::string> previous_;
};

}  // namespace corvane::testing
