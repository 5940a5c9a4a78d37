#include "OsaFilter/Broker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace corvane {

namespace {

struct PipePair {
    int read = -1;
    int write = -1;
};

// Both ends moved to descriptors of 10 or more with close-on-exec set, so
// they are never among the child's 0 to 5 and never leak into it.
std::optional<PipePair> pipePair() {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    PipePair pair;
    pair.read = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    pair.write = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[0]);
    close(fds[1]);
    if (pair.read < 0 || pair.write < 0) {
        if (pair.read >= 0) close(pair.read);
        if (pair.write >= 0) close(pair.write);
        return std::nullopt;
    }
    return pair;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

std::optional<FrameData> GatePipe::ask(uint8_t kind, std::span<const uint8_t> body) {
    std::lock_guard guard(lock_);
    if (!Frame::write(3, kind, body)) return std::nullopt;
    return Frame::read(4);
}

void GatePipe::done(const ScriptAnswer& answer) {
    auto json = encode(answer);
    const Bytes body = json ? Bytes(json->begin(), json->end()) : Bytes();
    (void)Frame::write(3, FrameKind::done, body);
    _exit(0);
}

void GatePipe::endWithBroker() {
    std::thread([] {
        char byte;
        while (read(5, &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(1);
    }).detach();
}

std::optional<FrameData> DirectLink::ask(uint8_t kind, std::span<const uint8_t> body) {
    auto [answerKind, answerBody] = gate_.answer(kind, body, getpid());
    return FrameData{answerKind, std::move(answerBody)};
}

std::optional<std::string> Broker::ownProgram() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return decodeUTF8(std::span(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)));
}

bool Broker::start(const std::string& program, std::span<const uint8_t> request) {
    auto requestPipe = pipePair();
    auto eventsPipe = requestPipe ? pipePair() : std::nullopt;
    auto answersPipe = eventsPipe ? pipePair() : std::nullopt;
    auto lifePipe = answersPipe ? pipePair() : std::nullopt;
    if (!lifePipe) {
        for (auto* pair : {&requestPipe, &eventsPipe, &answersPipe}) {
            if (*pair) {
                close((*pair)->read);
                close((*pair)->write);
            }
        }
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestPipe->read, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, eventsPipe->write, 3);
    posix_spawn_file_actions_adddup2(&actions, answersPipe->read, 4);
    posix_spawn_file_actions_adddup2(&actions, lifePipe->read, 5);
    // Nothing else of the broker reaches the child, whatever the descriptor's flags.
    posix_spawn_file_actions_addclosefrom_np(&actions, 6);

    const std::string flag = scriptFlag;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    close(requestPipe->read);
    close(eventsPipe->write);
    close(answersPipe->read);
    close(lifePipe->read);
    if (spawned != 0) {
        close(requestPipe->write);
        close(eventsPipe->read);
        close(answersPipe->write);
        close(lifePipe->write);
        return false;
    }
    {
        std::lock_guard guard(lock_);
        script_ = pid;
        events_ = eventsPipe->read;
        answers_ = answersPipe->write;
        life_ = lifePipe->write;
    }
    // Writing to a pipe whose reader is gone fails instead of raising SIGPIPE:
    // the broker ignores SIGPIPE for the whole process (see the entry).
    const bool written = Frame::writeAll(requestPipe->write, request);
    close(requestPipe->write);
    return written;
}

ScriptAnswer Broker::serve() {
    while (true) {
        auto frame = Frame::read(events_);
        if (!frame) break;
        if (frame->kind == FrameKind::done) {
            auto answer = decodeScriptAnswer(
                std::string_view(reinterpret_cast<const char*>(frame->body.data()), frame->body.size()));
            if (!answer) break;
            ScriptAnswer result = gate_.merged(*answer);
            cleanUp();
            return result;
        }
        auto [kind, body] = gate_.answer(frame->kind, frame->body, script_);
        if (!Frame::write(answers_, kind, body)) break;
    }
    ScriptAnswer unknown;
    unknown.ok = false;
    unknown.refused = gate_.refusedEvents();
    unknown.code = std::string(AnswerCode::resultUnknown);
    unknown.message = "The script stopped before it finished. Some of its work may be done.";
    unknown.saved = gate_.savedFiles();
    cleanUp();
    return unknown;
}

void Broker::cleanUp() {
    pid_t script;
    {
        std::lock_guard guard(lock_);
        ended_ = true;
        closeIfOpen(life_);
        closeIfOpen(answers_);
        closeIfOpen(events_);
        script = script_;
    }
    if (script > 0) {
        kill(script, SIGKILL);
        while (waitpid(script, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void Broker::stop() {
    std::lock_guard guard(lock_);
    if (script_ > 0 && !ended_) kill(script_, SIGKILL);
}

pid_t Broker::scriptProcess() {
    std::lock_guard guard(lock_);
    return script_;
}

}  // namespace corvane
