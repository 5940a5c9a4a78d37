// deskhand-test-host: stands in for the host application in whole-program tests of deskhand.
//
//   deskhand-test-host --listen-only SOCKET
//       Listens on SOCKET, accepts one connection and holds it until the other side closes.
//   deskhand-test-host SOCKET INPUT STEP... -- PROGRAM ARG...
//       Listens on SOCKET, starts PROGRAM ARG... with the file INPUT as standard input, accepts its
//       connection and runs the steps:
//         send=TEXT   writes TEXT (\n, \r and \\ decoded) in one write, then pauses so that the
//                     helper sees it in a read of its own
//         expect=N    waits (up to 5 s) until N lines have come from the helper, the token line included
//         pad=N       writes N bytes "x" (the middle of a line too long for an argument), then pauses
//         await=PATH  waits (up to 60 s) until the file PATH exists: the test says when to go on
//       then closes its writing side, reads what is left and waits for PROGRAM to end.
//       Reports on standard output, one item a line:
//         connected                    the helper connected
//         line TEXT                    each line received, in order
//         exit N                       PROGRAM's exit status (or "signal N")
//         input_offset N               how many bytes of INPUT the helper consumed

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(5);

int listenOn(const std::string& path) {
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Waits until `fd` is readable or `deadline` passes.
bool readable(int fd, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
}

class Lines {
  public:
    explicit Lines(int fd) : fd_(fd) {}

    // Reads what is available; false at end of stream.
    bool pump(Clock::time_point deadline) {
        if (!readable(fd_, deadline)) return true;
        char buffer[65536];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
            std::printf("line %s\n", pending_.substr(0, at).c_str());
            pending_.erase(0, at + 1);
            ++count_;
        }
        std::fflush(stdout);
        return true;
    }

    int count() const { return count_; }

  private:
    int fd_;
    std::string pending_;
    int count_ = 0;
};

int listenOnly(const std::string& path) {
    const int listener = listenOn(path);
    if (listener < 0) return 1;
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return 1;
    char byte;
    while (::read(peer, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--listen-only") return listenOnly(args[1]);
    std::size_t split = 0;
    while (split < args.size() && args[split] != "--") ++split;
    if (args.size() < 2 || split + 1 >= args.size()) {
        std::fputs("usage: deskhand-test-host SOCKET INPUT STEP... -- PROGRAM ARG...\n", stderr);
        return 2;
    }
    const int listener = listenOn(args[0]);
    const int input = ::open(args[1].c_str(), O_RDONLY);
    if (listener < 0 || input < 0) return 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    std::vector<char*> childArgs;
    for (std::size_t i = split + 1; i < args.size(); ++i) childArgs.push_back(args[i].data());
    childArgs.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, childArgs[0], &actions, nullptr, childArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 1;

    int status = 0;
    bool ended = false;
    int peer = -1;
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) {
            peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            break;
        }
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
    }
    if (peer >= 0) {
        std::puts("connected");
        std::fflush(stdout);
        Lines lines(peer);
        bool open = true;
        for (std::size_t i = 2; i < split; ++i) {
            const std::string& step = args[i];
            if (step.rfind("send=", 0) == 0) {
                const std::string bytes = decode(std::string_view(step).substr(5));
                if (::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) open = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            } else if (step.rfind("pad=", 0) == 0) {
                const std::string bytes(std::stoul(step.substr(4)), 'x');
                if (::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) open = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            } else if (step.rfind("await=", 0) == 0) {
                const std::string path = step.substr(6);
                const auto until = Clock::now() + std::chrono::seconds(60);
                while (::access(path.c_str(), F_OK) != 0 && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else if (step.rfind("expect=", 0) == 0) {
                const int wanted = std::stoi(step.substr(7));
                const auto until = Clock::now() + kWait;
                while (open && lines.count() < wanted && Clock::now() < until) open = lines.pump(until);
            }
        }
        ::shutdown(peer, SHUT_WR);
        const auto until = Clock::now() + kWait;
        while (open && Clock::now() < until) open = lines.pump(until);
    }
    if (!ended) {
        // A helper that outlives the wait is reported as killed.
        const auto until = Clock::now() + kWait;
        while (Clock::now() < until && ::waitpid(child, &status, WNOHANG) != child)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
    }
    if (WIFEXITED(status))
        std::printf("exit %d\n", WEXITSTATUS(status));
    else
        std::printf("signal %d\n", WTERMSIG(status));
    std::printf("input_offset %lld\n", static_cast<long long>(::lseek(input, 0, SEEK_CUR)));
    return 0;
}
