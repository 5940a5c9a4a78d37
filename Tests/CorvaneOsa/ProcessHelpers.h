#pragma once
// Running a program with bytes on its standard input and collecting what it writes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::test {

struct Run {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when killed by a signal
};

inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

inline pid_t spawnWithPipes(const std::vector<std::string>& argv, int& in, int& out, int& err) {
    int i[2], o[2], e[2];
    if (pipe2(i, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, i[0], 0);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(i[0]);
    close(o[1]);
    close(e[1]);
    in = i[1];
    out = o[0];
    err = e[0];
    return pid;
}

// Runs the program to its end with `input` on standard input.
inline Run run(const std::vector<std::string>& argv, const std::string& input) {
    signal(SIGPIPE, SIG_IGN);
    int in, out, err;
    const pid_t pid = spawnWithPipes(argv, in, out, err);
    Run result;
    if (pid < 0) return result;
    std::thread writer([&] {
        size_t offset = 0;
        while (offset < input.size()) {
            ssize_t n = write(in, input.data() + offset, input.size() - offset);
            if (n <= 0) break;
            offset += static_cast<size_t>(n);
        }
        close(in);
    });
    std::thread errors([&] { result.err = drain(err); });
    result.out = drain(out);
    writer.join();
    errors.join();
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Whether a process is gone (or only a zombie waiting for its parent).
inline bool gone(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (kill(pid, 0) != 0) return true;
        FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (!f) return true;
        char state = '?';
        if (fscanf(f, "%*d %*s %c", &state) != 1) state = '?';
        fclose(f);
        if (state == 'Z' || state == 'X') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace corvane::test
