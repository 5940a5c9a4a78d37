// Delivering an Apple event to a desktop application and back, beside the
// same frames over a bare socket pair in one process: what the address
// lookup, the consent store, the connection and the application's host add.
// Runs the test application of the build tree in a private session.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/Flatten.h"
#include "Platform/Desktop/Delivery.h"
#include "Platform/Desktop/EventLink.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane {
namespace {

// A private session with the test application running; ended at exit.
class Session {
  public:
    Session() {
        char pattern[] = "/tmp/cvbench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        root_ = pattern;
        setenv("CORVANE_DESK", (root_ + "/desk").c_str(), 1);
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return;
        const auto build =
            std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path();
        const auto app = build / "Tools/TestPrograms/Apps/DeskTestApp.app";
        if (!Desktop::systemWorkspace().launchHidden(fileURLText(app.string()) + "/",
                                                     std::chrono::seconds(10)))
            return;
        auto running = Desktop::systemWorkspace().runningApplications("com.corvane.test.DeskTestApp");
        if (!running.empty()) pid_ = running.front().pid;
    }
    ~Session() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    bool ready() const { return pid_ > 0; }

  private:
    std::string root_;
    pid_t pid_ = 0;
};

Session& session() {
    static Session s;
    return s;
}

Descriptor echoEvent() {
    Descriptor event = Descriptor::appleEvent(fourCC("test"), fourCC("echo"),
                                              Descriptor::bundleId("com.corvane.test.DeskTestApp"));
    event.put(Keyword::directObject, Descriptor::text("name of home"));
    return event;
}

void BM_DeliverToApplication(benchmark::State& state) {
    if (!session().ready()) {
        state.SkipWithError("the test application did not start");
        return;
    }
    const Descriptor event = echoEvent();
    for (auto _ : state) {
        Descriptor reply;
        const OSStatus status =
            Desktop::Delivery::send(event, reply, Desktop::Delivery::SendMode::waitReply, -1);
        if (status != 0) state.SkipWithError("delivery failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DeliverToApplication)->UseRealTime();

// The baseline: the same request and answer frames over a socket pair to a
// thread that unflattens and answers, no lookup and no new connection.
void BM_FramesOverSocketPair(benchmark::State& state) {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    std::thread peer([fd = ends[1]] {
        while (true) {
            auto read =
                Desktop::EventLink::read(fd, std::chrono::steady_clock::now() + std::chrono::seconds(5));
            if (!read.frame) return;
            auto event = unflatten(read.frame->body);
            Descriptor reply = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
            if (event) reply.put(Keyword::directObject, *event->get(Keyword::directObject));
            Desktop::EventLink::write(fd, Desktop::EventLink::Kind::answer,
                                      Desktop::EventLink::answerBody(0, reply),
                                      std::chrono::steady_clock::now() + std::chrono::seconds(5));
        }
    });
    const auto flat = *flatten(echoEvent());
    for (auto _ : state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Desktop::EventLink::write(ends[0], Desktop::EventLink::Kind::event, flat, deadline);
        Descriptor reply;
        benchmark::DoNotOptimize(Desktop::Delivery::receive(ends[0], reply, deadline));
    }
    shutdown(ends[0], SHUT_RDWR);
    peer.join();
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_FramesOverSocketPair)->UseRealTime();

}  // namespace
}  // namespace corvane
