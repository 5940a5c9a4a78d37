#pragma once

// A GTK text field for whole-program tests (Programs/text_field.py).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace corvane::testing {

using namespace std::chrono_literals;

// The GTK text field of Programs/text_field.py, run for one test: its window id, and its text after
// every change.
class TextField {
  public:
    explicit TextField(const std::string& text) {
        // On the accessibility bus of the test's desk: deskhand types only where somebody answers.
        std::vector<std::string> args = {"/usr/bin/python3", CORVANE_TEXT_FIELD, text};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (std::optional<nlohmann::json> shown = next(10s)) window_ = shown->value("window", 0ul);
    }
    ~TextField() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(out_);
    }

    Window window() const { return window_; }

    // The texts the field held, in order, until it holds `last` or `limit` passes.
    std::vector<std::string> textsUntil(const std::string& last, std::chrono::milliseconds limit) {
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (texts.empty() || texts.back() != last) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<nlohmann::json> line = next(left);
            if (!line) break;
            if (line->contains("text")) texts.push_back((*line)["text"]);
        }
        return texts;
    }

  private:
    std::optional<nlohmann::json> next(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t at; (at = pending_.find('\n')) == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t count = ::read(out_, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t at = pending_.find('\n');
        nlohmann::json line = nlohmann::json::parse(pending_.substr(0, at), nullptr, false);
        pending_.erase(0, at + 1);
        return line;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    std::string pending_;
    Window window_ = 0;
};

}  // namespace corvane::testing
