// corvane-osa answering whole requests end to end (broker, sandboxed child,
// answer): `return 1`, and a Finder request delivered to the desktop's Finder
// in a private home and session, beside the floor of what a request must do
// at least: start the same executable twice with pipes and no sandbox. Run
// pinned to one CPU and compare the medians as ratios, e.g. with
// `taskset -c 0 bench_osa_whole --benchmark_repetitions=10`.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string program = CORVANE_OSA_PROGRAM;

// Runs the program with `input` on standard input and reads its output to the end.
bool runOnce(const std::vector<std::string>& arguments, const std::string& input) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    char buffer[4096];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    if (spawned) waitpid(pid, nullptr, 0);
    return spawned;
}

// A private desktop session with Finder running, for the whole program's life.
struct PrivateSession {
    std::string root;
    PrivateSession() {
        char pattern[] = "/tmp/osa-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        std::filesystem::create_directories(root + "/home");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("CORVANE_DESK", (root + "/desk").c_str(), 1);
        runOnce({CORVANE_DESK_PROGRAM, "start"}, "");
    }
    ~PrivateSession() {
        if (root.empty()) return;
        runOnce({CORVANE_DESK_PROGRAM, "stop"}, "");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};
const PrivateSession session;

void returnOne(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    const std::string request = R"({"language":"AppleScript","source":"return 1","timeout_seconds":30})";
    for (auto _ : state)
        if (!runOnce({program}, request)) state.SkipWithError("spawn failed");
}

void finderNameOfHome(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    const std::string request =
        R"({"language":"AppleScript","source":"tell application \"Finder\" to get name of home",)"
        R"("timeout_seconds":30,"apps":["com.apple.finder"]})";
    for (auto _ : state)
        if (!runOnce({program}, request)) state.SkipWithError("spawn failed");
}

void spawnTwice(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    for (auto _ : state)
        for (int i = 0; i < 2; ++i)
            if (!runOnce({program, "--automation"}, "[]")) state.SkipWithError("spawn failed");
}

BENCHMARK(returnOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(finderNameOfHome)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(spawnTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
