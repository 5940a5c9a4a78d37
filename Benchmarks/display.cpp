// deskhand on X11, measured whole: a capture of the screen to a 1280-wide JPEG at quality 0.7 beside
// ImageMagick's `import` of the same screen, "state" requests over the socket beside a bare JSON-lines
// ping-pong, and typing 500 characters. Needs an X display (scripts/with-display).
//
// For the socket figures this program plays the host: it stamps a copy of itself with the host's
// signing identity, and that copy (started with CORVANE_BENCH_HOST set) listens, starts deskhand and
// times the requests, so deskhand's peer check passes as it would for the real host.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Deskhand/Capture.h"
#include "Deskhand/EventPoster.h"
#include "Platform/CodeSigning/SigningIdentity.h"
#include "Platform/CodeSigning/SigningKey.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/ScreenCapture.h"

extern char** environ;

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// deskhand beside this program in the build tree.
std::string deskhandPath() {
    if (const char* given = std::getenv("CORVANE_BENCH_DESKHAND")) return given;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "Sources/Deskhand/deskhand")
        .string();
}
const std::string kToken = "00112233445566778899aabbccddeeff";
constexpr int kRequests = 2000;

// ---- the host side, run in the stamped copy ----

bool readLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        if (auto at = pending.find('\n'); at != std::string::npos) {
            line = pending.substr(0, at);
            pending.erase(0, at + 1);
            return true;
        }
        char buffer[65536];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(count));
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Prints the seconds that kRequests "state" requests took, one after another.
int hostMain() {
    const std::string folder = std::getenv("CORVANE_BENCH_HOST");
    const std::string socketPath = folder + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return 1;
    std::ofstream(folder + "/input") << kToken << "\n";
    const int input = ::open((folder + "/input").c_str(), O_RDONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    const std::string deskhand = deskhandPath();
    std::vector<std::string> args = {deskhand, "--socket", socketPath};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, deskhand.c_str(), &actions, nullptr, argv.data(), environ) != 0) return 1;
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string pending, line;
    if (peer < 0 || !readLine(peer, pending, line)) return 1;  // the token line
    const auto start = Clock::now();
    for (int id = 1; id <= kRequests; ++id) {
        if (!writeAll(peer, "{\"id\": " + std::to_string(id) + ", \"type\": \"state\"}\n")) return 1;
        // Real-input notices may come in between; only the reply ends the wait.
        do {
            if (!readLine(peer, pending, line)) return 1;
        } while (line.find("\"id\":" + std::to_string(id) + ",") == std::string::npos &&
                 line.find("\"id\":" + std::to_string(id) + "}") == std::string::npos);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::shutdown(peer, SHUT_WR);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("%.9f\n", seconds);
    return 0;
}

[[maybe_unused]] const bool hostMode = [] {
    if (std::getenv("CORVANE_BENCH_HOST")) {
        const int status = hostMain();
        std::fflush(stdout);
        std::_Exit(status);
    }
    return false;
}();

// ---- the benchmarks ----

void captureFullScreen(benchmark::State& state) {
    X11ScreenCapture backend;
    ScreenCapturer capturer(backend);
    if (capturer.screenSize().width < 1) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        CaptureResult still = capturer.capture(1280, 0.7, std::nullopt);
        if (!std::holds_alternative<Still>(still)) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(still);
    }
}
BENCHMARK(captureFullScreen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same picture through ImageMagick, for scale.
void imageMagickImport(benchmark::State& state) {
    if (std::system("command -v import >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick's import is not installed");
        return;
    }
    const std::string out = (fs::temp_directory_path() / "corvane-bench-import.jpg").string();
    const std::string command = "import -window root -resize 1280x -quality 70 " + out;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("import failed");
    fs::remove(out);
}
BENCHMARK(imageMagickImport)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// kRequests "state" requests, each waiting for its reply, through the real program and socket.
void stateRequests(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string copy = (folder / "host").string();
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
    const auto key = CodeSigning::SigningKey::load(CORVANE_SIGNING_KEY_FILE);
    if (!key ||
        CodeSigning::stamp(copy, {CORVANE_DESKTOP_BUNDLE_ID, std::string(CORVANE_DESKTOP_TEAM_ID)}, *key)) {
        state.SkipWithError("could not stamp the host");
        return;
    }
    const std::string command = "CORVANE_BENCH_HOST='" + folder.string() + "' CORVANE_BENCH_DESKHAND='" +
                                deskhandPath() + "' '" + copy + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        double seconds = 0;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("the host failed");
        if (pipe) ::pclose(pipe);
        state.SetIterationTime(seconds);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}
BENCHMARK(stateRequests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor for the socket figure: JSON lines parsed and answered over a socket pair, no work.
void jsonPingPong(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread echo([fd = fds[1]] {
        std::string pending, line;
        while (readLine(fd, pending, line)) {
            nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
            nlohmann::json reply = {{"ok", true}, {"id", request.value("id", 0)}};
            if (!writeAll(fd, reply.dump() + "\n")) return;
        }
    });
    std::string pending, line;
    int id = 0;
    for (auto _ : state) {
        writeAll(fds[0], "{\"id\": " + std::to_string(++id) + ", \"type\": \"state\"}\n");
        readLine(fds[0], pending, line);
    }
    ::shutdown(fds[0], SHUT_WR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(jsonPingPong);

// 500 characters typed through the X11 poster, one key press per character.
void type500(benchmark::State& state) {
    X11EventPosting backend;
    if (!backend.available()) {
        state.SkipWithError("cannot post on this display");
        return;
    }
    EventPoster poster(backend);
    std::string text;
    while (text.size() < 500) text += "the quick brown fox jumps over the lazy dog ";
    text.resize(500);
    const std::vector<SyntheticEvent> events = {TextEvent{text}};
    for (auto _ : state) benchmark::DoNotOptimize(poster.post(events, poster.run().count(), {}));
}
BENCHMARK(type500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
