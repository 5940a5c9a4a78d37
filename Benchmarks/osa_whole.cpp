// corvane-osa answering `return 1` end to end (broker, sandboxed child,
// answer), beside the floor of what it must do at least: start the same
// executable twice with pipes and no sandbox. Run pinned to one CPU
// (taskset -c 0) and compare the two as a ratio.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void returnOne(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    const std::string request = R"({"language":"AppleScript","source":"return 1","timeout_seconds":30})";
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
BENCHMARK(spawnTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
