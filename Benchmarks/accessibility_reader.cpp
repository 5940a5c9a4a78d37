// deskhand's screen reader against a real GTK window over a private session
// and accessibility bus: the element under a point, the focused element and
// an application's dialogs, each a chain of AT-SPI calls to another process.
// Needs an X display: `scripts/with-display build/Benchmarks/bench_accessibility_reader`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Deskhand/Accessibility/AccessibilityReader.h"
#include "Platform/AccessibilityTree/Tree.h"

extern char** environ;

namespace {

struct Spawned {
    pid_t pid = -1;
    int out = -1;
};

Spawned spawn(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    child.out = out[0];
    return child;
}

std::string lineFrom(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

// The bus and the window, for the whole program's life.
struct LoginWindow {
    Spawned bus, app;
    nlohmann::json places;
    LoginWindow() {
        if (!std::getenv("DISPLAY")) return;
        bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        const std::string address = lineFrom(bus.out);
        if (address.empty()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        app = spawn({"/usr/bin/python3", CORVANE_LOGIN_WINDOW});
        places = nlohmann::json::parse(lineFrom(app.out), nullptr, false);
        for (int i = 0; i < 100 && !corvane::AccessibilityTree::application(app.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LoginWindow() {
        for (pid_t pid : {app.pid, bus.pid})
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
    }
    bool ready() const { return places.is_object(); }
    corvane::Point at(const char* part) const {
        return {places[part][0].get<double>(), places[part][1].get<double>()};
    }
};

LoginWindow& window() {
    static LoginWindow shared;
    return shared;
}

void elementUnderAPoint(benchmark::State& state) {
    if (!window().ready()) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.element(window().at("button")));
}

void dialogsOfTheApplication(benchmark::State& state) {
    if (!window().ready()) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.dialogs("corvane-login-test"));
}

void systemMenuAtAPoint(benchmark::State& state) {
    if (!window().ready()) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.systemMenuAt(window().at("user")));
}

BENCHMARK(elementUnderAPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dialogsOfTheApplication)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(systemMenuAtAPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
