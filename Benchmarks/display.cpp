// deskhand on X11, measured whole and beside the least the machine can do for the same answer, in the
// same run, so that the ratios hold on any machine:
//   screenshot   deskhand's "capture" round trip (1920×1080 → 1280 JPEG at 0.7) beside the chain
//                floor: XShm capture + box scale + JPEG in this long-lived process, with nothing
//                around it; and a session's first capture beside its later ones.
//   state        "state" round trips, one at a time and pipelined, beside a plain Unix-socket
//                JSON-lines echo server in a process of its own.
// Each round alternates program and floor, so a busy machine slows both alike. Pin the run to one
// CPU for steady figures:
//   scripts/with-display taskset -c 1 build/Benchmarks/bench_display --benchmark_filter='Beside'
// Also: the capturer in process, ImageMagick's `import` for scale, and typing 500 characters. Needs an
// X display (scripts/with-display).
//
// For the socket figures this program plays the host: it stamps a copy of itself with the host's
// signing identity, and that copy (started with CORVANE_BENCH_HOST set) listens, starts deskhand and
// times the requests it is told to send, so deskhand's peer check passes as it would for the real host.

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

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "Deskhand/Capture.h"
#include "Deskhand/EventPoster.h"
#include "Platform/CodeSigning/SigningIdentity.h"
#include "Platform/CodeSigning/SigningKey.h"
#include "Platform/Display/EventPosting.h"
#include "Platform/Display/Picture.h"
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

bool isReplyTo(const std::string& line, int id) {
    const std::string key = "\"id\":" + std::to_string(id);
    const auto at = line.find(key);
    if (at == std::string::npos) return false;
    const char after = at + key.size() < line.size() ? line[at + key.size()] : '\0';
    return after == ',' || after == '}';
}

// Reads lines until the reply to `id`; real-input notices may come in between. False when the
// stream ends or the reply says the request failed (a failed capture would time nothing real).
bool awaitReply(int fd, std::string& pending, int id) {
    std::string line;
    do {
        if (!readLine(fd, pending, line)) return false;
    } while (!isReplyTo(line, id));
    return line.find("\"ok\":true") != std::string::npos;
}

std::string request(int id, const char* type) {
    return "{\"id\": " + std::to_string(id) + ", \"type\": \"" + type + "\"}\n";
}

// Sends `count` requests of `type` one after another, each once the previous one was answered.
double oneAtATime(int fd, std::string& pending, int& id, const char* type, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        ++id;
        if (!writeAll(fd, request(id, type)) || !awaitReply(fd, pending, id)) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends `count` requests without waiting and reads the replies as they come, in any order.
double pipelined(int fd, std::string& pending, int& id, const char* type, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += request(++id, type);
    const auto start = Clock::now();
    std::thread writer([&] { writeAll(fd, all); });
    int answered = 0;
    std::string line;
    while (answered < count && readLine(fd, pending, line))
        if (line.find("\"id\":") != std::string::npos && line.find("\"event\"") == std::string::npos)
            ++answered;
    writer.join();
    if (answered < count) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The stamped copy: starts deskhand, says "ready", then runs the commands on standard input
// ("state N", "pipelined N", "capture N"), printing the seconds each took (-1 when it failed).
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
    std::printf("ready\n");
    std::fflush(stdout);
    int id = 0;
    char command[32];
    int count = 0;
    while (std::scanf("%31s %d", command, &count) == 2) {
        const std::string what = command;
        double seconds = -1;
        if (what == "state") seconds = oneAtATime(peer, pending, id, "state", count);
        if (what == "pipelined") seconds = pipelined(peer, pending, id, "state", count);
        if (what == "capture") seconds = oneAtATime(peer, pending, id, "capture", count);
        std::printf("%.9f\n", seconds);
        std::fflush(stdout);
    }
    ::shutdown(peer, SHUT_WR);
    int status = 0;
    ::waitpid(child, &status, 0);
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

// One deskhand session under the stamped host copy, driven by commands.
class Session {
  public:
    Session() {
        static const std::string copy = stampedHost();
        if (copy.empty()) return;
        folder_ = fs::temp_directory_path() /
                  ("corvane-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions_));
        fs::create_directories(folder_);
        int toHost[2], fromHost[2];
        if (::pipe2(toHost, O_CLOEXEC) != 0 || ::pipe2(fromHost, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHost[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromHost[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("CORVANE_BENCH_HOST=" + folder_.string());
        env.push_back("CORVANE_BENCH_DESKHAND=" + deskhandPath());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = copy;
        char* argv[] = {program.data(), nullptr};
        const auto spawned = Clock::now();
        if (posix_spawn(&pid_, copy.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toHost[0]);
        ::close(fromHost[1]);
        to_ = ::fdopen(toHost[1], "w");
        from_ = ::fdopen(fromHost[0], "r");
        char word[16] = {};
        ready_ =
            pid_ > 0 && to_ && from_ && std::fscanf(from_, "%15s", word) == 1 && word == std::string("ready");
        start_ = std::chrono::duration<double>(Clock::now() - spawned).count();
    }
    ~Session() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    bool ready() const { return ready_; }
    // Seconds from starting the host copy to deskhand's token line: the session's set-up.
    double startSeconds() const { return start_; }

    // Seconds the host took for `count` requests of this kind; negative when they failed.
    double run(const char* what, int count) {
        if (!ready_) return -1;
        std::fprintf(to_, "%s %d\n", what, count);
        std::fflush(to_);
        double seconds = -1;
        if (std::fscanf(from_, "%lf", &seconds) != 1) return -1;
        return seconds;
    }

  private:
    // This program copied and stamped with the host's identity, once per run; empty on failure.
    static std::string stampedHost() {
        const fs::path copy =
            fs::temp_directory_path() / ("corvane-bench-host-" + std::to_string(::getpid()));
        fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
        // Another build's deskhand (a before-and-after comparison) checks the host with its own key.
        const char* keyFile = std::getenv("CORVANE_BENCH_SIGNING_KEY");
        const auto key = CodeSigning::SigningKey::load(keyFile ? keyFile : CORVANE_SIGNING_KEY_FILE);
        if (!key ||
            CodeSigning::stamp(copy.string(),
                               {CORVANE_DESKTOP_BUNDLE_ID, std::string(CORVANE_DESKTOP_TEAM_ID)}, *key))
            return "";
        std::atexit([] {
            fs::remove(fs::temp_directory_path() / ("corvane-bench-host-" + std::to_string(::getpid())));
        });
        return copy.string();
    }

    static inline int sessions_ = 0;
    fs::path folder_;
    pid_t pid_ = 0;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ready_ = false;
    double start_ = 0;
};

// The chain floor: what any screenshot of the whole screen must do, in a process that lives on, with
// the segment, the compressor and its buffer made once.
class ChainFloor {
  public:
    ChainFloor() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                 ZPixmap, nullptr, &segment_, static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_));
        if (!image_) return;
        segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        attached_ = XShmAttach(display_, &segment_);
        XSync(display_, False);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ~ChainFloor() {
        if (attached_) XShmDetach(display_, &segment_);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (segment_.shmaddr) shmdt(segment_.shmaddr);
        if (display_) XCloseDisplay(display_);
    }

    bool ready() const { return attached_; }

    // One full-screen picture, scaled to 1280 wide, as JPEG bytes at 0.7; empty on failure.
    std::size_t take() {
        if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes)) return 0;
        const Picture::ServerPixels pixels{reinterpret_cast<std::uint8_t*>(image_->data), width_, height_,
                                           image_->bytes_per_line};
        const Scaling scaling{width_, height_, 1280};
        auto small =
            Picture::scaled(pixels, 0, 0, width_, height_, scaling.stillWidth(), scaling.stillHeight());
        if (!small) return 0;
        auto bytes = encoder_.encode(*small, 0.7);
        return bytes ? bytes->size() : 0;
    }

  private:
    Display* display_ = nullptr;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
    int width_ = 0, height_ = 0;
    Picture::JpegEncoder encoder_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// deskhand's full-screen "capture" round trip beside the chain floor, alternating, in a fresh session
// each repetition; "first_ms" is the session's first capture, from its request to its answer, asked
// for as soon as the token came; "start_ms" is the session's set-up before that, for what set-up
// work the first capture no longer pays costs there.
void screenshotBesideChain(benchmark::State& state) {
    ChainFloor floor;
    if (!floor.ready()) {
        state.SkipWithError("no X display with shared memory");
        return;
    }
    constexpr int rounds = 20;
    for (auto _ : state) {
        Session session;
        if (!session.ready()) {
            state.SkipWithError("the host failed");
            return;
        }
        const double first = session.run("capture", 1);
        std::vector<double> chain, deskhand;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            if (!floor.take()) state.SkipWithError("the chain floor failed");
            chain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            deskhand.push_back(session.run("capture", 1));
        }
        if (first < 0 || *std::min_element(deskhand.begin(), deskhand.end()) < 0) {
            state.SkipWithError("a capture failed");
            return;
        }
        const double later = median(deskhand), floorTime = median(chain);
        state.SetIterationTime(later);
        state.counters["chain_ms"] = floorTime * 1e3;
        state.counters["deskhand_ms"] = later * 1e3;
        state.counters["ratio"] = later / floorTime;
        state.counters["first_ms"] = first * 1e3;
        state.counters["first_ratio"] = first / later;
        state.counters["start_ms"] = session.startSeconds() * 1e3;
    }
}
BENCHMARK(screenshotBesideChain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The echo floor: a process of its own that answers each JSON line with {"ok":true,"id":…}.
class EchoServer {
  public:
    EchoServer() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string pending, line;
            while (readLine(fds[1], pending, line)) {
                nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
                nlohmann::json reply = {{"ok", true}, {"id", request.value("id", 0)}};
                if (!writeAll(fds[1], reply.dump() + "\n")) break;
            }
            std::_Exit(0);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~EchoServer() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return pid_ > 0 && fd_ >= 0; }
    double run(bool pipeline, int count) {
        return pipeline ? pipelined(fd_, pending_, id_, "state", count)
                        : oneAtATime(fd_, pending_, id_, "state", count);
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int id_ = 0;
    std::string pending_;
};

// "state" round trips beside the echo floor, one at a time and pipelined, as requests per second.
void stateBesideEcho(benchmark::State& state) {
    EchoServer echo;
    if (!echo.ready()) {
        state.SkipWithError("no echo server");
        return;
    }
    constexpr int rounds = 5, single = 400, burst = 2000;
    for (auto _ : state) {
        Session session;
        if (!session.ready()) {
            state.SkipWithError("the host failed");
            return;
        }
        session.run("state", 50);  // past the session's start
        std::vector<double> echoOne, deskOne, echoMany, deskMany;
        for (int i = 0; i < rounds; ++i) {
            echoOne.push_back(echo.run(false, single));
            deskOne.push_back(session.run("state", single));
            echoMany.push_back(echo.run(true, burst));
            deskMany.push_back(session.run("pipelined", burst));
        }
        for (const auto* list : {&echoOne, &deskOne, &echoMany, &deskMany})
            if (*std::min_element(list->begin(), list->end()) < 0) {
                state.SkipWithError("requests failed");
                return;
            }
        state.SetIterationTime(median(deskOne));
        state.counters["echo_per_s"] = single / median(echoOne);
        state.counters["state_per_s"] = single / median(deskOne);
        state.counters["ratio"] = median(echoOne) / median(deskOne);
        state.counters["echo_pipelined_per_s"] = burst / median(echoMany);
        state.counters["state_pipelined_per_s"] = burst / median(deskMany);
        state.counters["pipelined_ratio"] = median(echoMany) / median(deskMany);
    }
}
BENCHMARK(stateBesideEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The steps of the chain apart, on a picture in memory: what each costs without the X server.
void scaleFullScreen(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(1920 * 1080);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const Picture::ServerPixels source{reinterpret_cast<std::uint8_t*>(pixels.data()), 1920, 1080, 1920 * 4};
    for (auto _ : state) benchmark::DoNotOptimize(Picture::scaled(source, 0, 0, 1920, 1080, 1280, 720));
}
BENCHMARK(scaleFullScreen)->Unit(benchmark::kMillisecond);

void jpegOfAStill(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(1920 * 1080);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i / 7 % 3 ? 0x3060A0u : 0xF0F0F0u) ^ (i % 1920 < 50 ? 0xFFu : 0u);
    const Picture::ServerPixels source{reinterpret_cast<std::uint8_t*>(pixels.data()), 1920, 1080, 1920 * 4};
    const auto still = Picture::scaled(source, 0, 0, 1920, 1080, 1280, 720);
    Picture::JpegEncoder encoder;
    for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(*still, 0.7));
}
BENCHMARK(jpegOfAStill)->Unit(benchmark::kMillisecond);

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
