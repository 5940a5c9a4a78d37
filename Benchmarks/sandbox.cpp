// The sandbox's own cost for a request with 20 closed places: reading the profile, compiling it
// against the file system, and applying it (in a forked child, against the cost of the fork alone).

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "OsaFilter/ScriptBox.h"
#include "Platform/Sandbox/Sandbox.h"

namespace {

class Tree {
  public:
    Tree() {
        char pattern[] = "/tmp/corvane-sandbox-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        for (int i = 0; i < 10; ++i) {
            const std::string folder = root_ + "/home/folder" + std::to_string(i);
            std::filesystem::create_directories(folder + "/inner");
            for (int j = 0; j < 10; ++j) std::ofstream(folder + "/file" + std::to_string(j) + ".txt") << "x";
        }
        std::filesystem::create_directories(root_ + "/work");
        std::vector<std::string> reads, writes, files;
        for (int i = 0; i < 10; ++i) reads.push_back(root_ + "/home/folder" + std::to_string(i) + "/inner");
        for (int i = 0; i < 5; ++i) writes.push_back(root_ + "/home/folder" + std::to_string(i));
        for (int i = 0; i < 5; ++i)
            files.push_back(root_ + "/home/folder9/file" + std::to_string(i) + ".txt");
        profile_ = corvane::ScriptBox::profile(root_ + "/home", reads, writes, files, {root_ + "/work"});
    }
    ~Tree() { std::filesystem::remove_all(root_); }
    const std::string& profile() const { return profile_; }

  private:
    std::string root_;
    std::string profile_;
};

const Tree& tree() {
    static const Tree made;
    return made;
}

void readProfile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::Sandbox::Profile::read(tree().profile()));
}
BENCHMARK(readProfile);

void compileProfile(benchmark::State& state) {
    const auto profile = corvane::Sandbox::Profile::read(tree().profile());
    const corvane::Sandbox::SystemTree system;
    for (auto _ : state) benchmark::DoNotOptimize(corvane::Sandbox::compile(*profile, system, getpid()));
}
BENCHMARK(compileProfile)->Unit(benchmark::kMicrosecond);

// Reading, compiling and applying, timed inside a forked child (the fork itself left out). The
// child's processor time is reported beside the elapsed time, which a busy machine stretches.
void initInChild(benchmark::State& state) {
    const std::string& profile = tree().profile();
    double processor = 0;
    for (auto _ : state) {
        int ends[2];
        if (pipe(ends) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            auto cpu = [] {
                timespec now{};
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
                return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
            };
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpu();
            const bool applied = !corvane::Sandbox::init(profile);
            const double times[2] = {
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                cpu() - cpuStart};
            const ssize_t written = write(ends[1], times, sizeof times);
            _exit(applied && written == sizeof times ? 0 : 1);
        }
        close(ends[1]);
        double times[2] = {0, 0};
        const ssize_t got = read(ends[0], times, sizeof times);
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof times || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the sandbox was not applied");
            break;
        }
        state.SetIterationTime(times[0]);
        processor += times[1];
    }
    const auto plan = corvane::Sandbox::compile(*corvane::Sandbox::Profile::read(profile),
                                                corvane::Sandbox::SystemTree(), getpid());
    state.counters["rules"] = plan ? static_cast<double>(plan->paths.size()) : 0;
    state.counters["child_cpu_us"] = benchmark::Counter(
        processor * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(initInChild)->UseManualTime()->Unit(benchmark::kMicrosecond);

void forkAlone(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
    }
}
BENCHMARK(forkAlone)->Unit(benchmark::kMicrosecond);

void forkAndInit(benchmark::State& state) {
    const std::string& profile = tree().profile();
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) _exit(corvane::Sandbox::init(profile) ? 1 : 0);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the sandbox was not applied");
    }
}
BENCHMARK(forkAndInit)->Unit(benchmark::kMicrosecond);

}  // namespace
