#include "OsaFilter/Broker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

// The system's temporary folder, where the child's own is made.
std::string systemTemporary() {
    const char* value = std::getenv("TMPDIR");
    std::string folder = value != nullptr && value[0] == '/' ? value : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Names the child's entries in the environment: the broker's own, with TMPDIR its temporary folder.
std::vector<std::string> childEnvironment(const std::string& temporary) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0) entries.emplace_back(*entry);
    }
    entries.push_back("TMPDIR=" + temporary);
    return entries;
}

// Empties the folder open at `root` without recursion: whatever lies in a folder inside is moved up
// into the root under a fresh name until that folder is empty, so a tree of any depth goes, and no
// link is ever followed. Gives false when something could not be removed.
bool emptyFolder(int root) {
    unsigned long fresh = 0;
    for (int round = 0;; ++round) {
        DIR* listing = fdopendir(dup(root));
        if (listing == nullptr) return false;
        rewinddir(listing);
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(listing);
        if (names.empty()) return true;
        bool progress = false;
        for (const auto& name : names) {
            if (unlinkat(root, name.c_str(), 0) == 0 || unlinkat(root, name.c_str(), AT_REMOVEDIR) == 0) {
                progress = true;
                continue;
            }
            const int inner = openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) continue;
            if (DIR* contents = fdopendir(inner)) {
                while (const dirent* entry = readdir(contents)) {
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                        continue;
                    while (true) {
                        const std::string moved = "~" + std::to_string(++fresh);
                        if (renameat2(inner, entry->d_name, root, moved.c_str(), RENAME_NOREPLACE) == 0) {
                            progress = true;
                            break;
                        }
                        if (errno != EEXIST) break;
                    }
                }
                closedir(contents);
            } else {
                close(inner);
            }
        }
        // Each round removes or lifts something; a round that does neither will not be followed by one
        // that does.
        if (!progress) return false;
    }
}

}  // namespace

std::optional<FrameData> GatePipe::ask(uint8_t kind, std::span<const uint8_t> body) {
    std::lock_guard guard(lock_);
    if (!Frame::write(3, kind, body)) return std::nullopt;
    return Frame::read(4);
}

std::variant<std::string, int> GatePipe::readFile(const std::string& path) {
    const auto answer = ask(FrameKind::file, Bytes(path.begin(), path.end()));
    if (!answer || answer->kind != FrameKind::file) return EACCES;
    const auto error = number(answer->body, 0);
    if (!error) return EACCES;
    if (*error != 0) return *error;
    return std::string(answer->body.begin() + 4, answer->body.end());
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

void Broker::readFilesOutside(ClosedFiles::Places closed) {
    files_ = std::move(closed);
}

void Broker::prepareSandbox(SandboxMaker maker) {
    sandboxMaker_ = std::move(maker);
}

bool Broker::start(const std::string& program, std::span<const uint8_t> request) {
    auto requestPipe = pipePair();
    auto eventsPipe = requestPipe ? pipePair() : std::nullopt;
    auto answersPipe = eventsPipe ? pipePair() : std::nullopt;
    auto lifePipe = answersPipe ? pipePair() : std::nullopt;
    const bool boxed = static_cast<bool>(sandboxMaker_);
    auto sandboxPipe = lifePipe && boxed ? pipePair() : std::nullopt;
    std::optional<Sandbox::Preparation> preparation;
    if (sandboxPipe) preparation = Sandbox::Preparation::begin();
    auto closeAll = [&] {
        for (auto* pair : {&requestPipe, &eventsPipe, &answersPipe, &lifePipe, &sandboxPipe}) {
            if (*pair) {
                close((*pair)->read);
                close((*pair)->write);
            }
        }
    };
    if (!lifePipe || (boxed && !sandboxPipe)) {
        closeAll();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The rule set's descriptor may be one of 0 to 5, which the moves below overwrite: it goes first.
    // Without Landlock the child gets no rule set: it cannot enter a sandbox and runs nothing.
    if (preparation) posix_spawn_file_actions_adddup2(&actions, preparation->ruleset(), sandboxRuleset);
    posix_spawn_file_actions_adddup2(&actions, requestPipe->read, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, eventsPipe->write, 3);
    posix_spawn_file_actions_adddup2(&actions, answersPipe->read, 4);
    posix_spawn_file_actions_adddup2(&actions, lifePipe->read, 5);
    if (boxed) posix_spawn_file_actions_adddup2(&actions, sandboxPipe->read, sandboxFrame);
    // Nothing else of the broker reaches the child, whatever the descriptor's flags.
    posix_spawn_file_actions_addclosefrom_np(&actions, boxed ? sandboxFrame + 1 : 6);

    const std::string flag = scriptFlag;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = -1;
    {
        // Held from the folder's making until the child is known, so that a time limit that passes
        // meanwhile finds both, or stops the start before either exists.
        std::lock_guard guard(lock_);
        std::string pattern = systemTemporary() + "/" + temporaryPrefix + "XXXXXX";
        if (!stopped_ && mkdtemp(pattern.data()) != nullptr) {
            temporary_ = pattern;
            std::vector<std::string> entries = childEnvironment(temporary_);
            std::vector<char*> environment;
            for (auto& entry : entries) environment.push_back(entry.data());
            environment.push_back(nullptr);
            spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
            if (spawned == 0) {
                script_ = pid;
                events_ = eventsPipe->read;
                answers_ = answersPipe->write;
                life_ = lifePipe->write;
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);

    close(requestPipe->read);
    close(eventsPipe->write);
    close(answersPipe->read);
    close(lifePipe->read);
    if (sandboxPipe) close(sandboxPipe->read);
    if (spawned != 0) {
        close(requestPipe->write);
        close(eventsPipe->read);
        close(answersPipe->write);
        close(lifePipe->write);
        if (sandboxPipe) close(sandboxPipe->write);
        removeTemporaryFolder();
        return false;
    }
    // Writing to a pipe whose reader is gone fails instead of raising SIGPIPE:
    // the broker ignores SIGPIPE for the whole process (see the entry).
    // The request goes first, so that the child reads it while its sandbox is made.
    const bool written = Frame::writeAll(requestPipe->write, request);
    close(requestPipe->write);
    if (sandboxPipe) {
        if (written && preparation) {
            // A child that cannot read this (it ended already) runs no script without it; what it
            // said before it ended is still served.
            if (auto body = sandboxMaker_(pid, temporaryFolder(), *preparation))
                (void)Frame::write(sandboxPipe->write, FrameKind::sandbox, *body);
            preparation->closeRuleset();
        }
        close(sandboxPipe->write);
        std::lock_guard guard(lock_);
        sandbox_ = std::move(preparation);
    }
    // The entry answers and exits without serving; the child and its folder go now.
    if (!written) cleanUp();
    return written;
}

ScriptAnswer Broker::serve() {
    EventGate::Answer answered;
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
        if (frame->kind == FrameKind::file) {
            Bytes refused;
            appendNumber(refused, EACCES);
            if (!Frame::write(answers_, FrameKind::file,
                              files_ ? readForChild(frame->body, *files_) : refused))
                break;
            continue;
        }
        gate_.answer(frame->kind, frame->body, script_, answered);
        if (!Frame::write(answers_, answered.first, answered.second)) break;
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
    {
        // The child's process folder was held open for its life, which is over.
        std::lock_guard guard(lock_);
        sandbox_.reset();
    }
    removeTemporaryFolder();
}

void Broker::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    if (script_ > 0 && !ended_) kill(script_, SIGKILL);
}

std::string Broker::temporaryFolder() {
    std::lock_guard guard(lock_);
    return temporary_;
}

void Broker::removeTemporaryFolder() {
    std::lock_guard removing(removing_);
    std::string folder;
    pid_t script = 0;
    {
        std::lock_guard guard(lock_);
        folder = temporary_;
        script = script_;
    }
    if (folder.empty()) return;
    // A child still running could write there after the removal. Waiting without reaping leaves the
    // reaping to the serving loop; a child reaped already answers ECHILD.
    if (script > 0) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(script), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    const int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root >= 0) {
        (void)emptyFolder(root);
        close(root);
    }
    rmdir(folder.c_str());
    std::lock_guard guard(lock_);
    temporary_.clear();
}

Bytes Broker::readForChild(std::span<const uint8_t> path, const ClosedFiles::Places& closed) {
    Bytes answer;
    auto refuse = [&answer](int error) {
        answer.clear();
        appendNumber(answer, error);
        return answer;
    };
    const std::string text(path.begin(), path.end());
    if (text.empty() || text.front() != '/' || text.size() > PATH_MAX || text.find('\0') != std::string::npos)
        return refuse(EACCES);
    // Judged by name first, so a closed name that does not exist is refused like one that does.
    if (ClosedFiles::lies(text, closed)) return refuse(EACCES);
    // Opening for the path only never blocks on a pipe nor wakes a device.
    const int place = open(text.c_str(), O_PATH | O_CLOEXEC);
    if (place < 0) return refuse(errno == ENOENT || errno == ENOTDIR ? errno : EACCES);
    struct stat status {};
    struct statfs system {};
    char found[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(place);
    const ssize_t length = readlink(self.c_str(), found, PATH_MAX);
    const bool plain = fstat(place, &status) == 0 && S_ISREG(status.st_mode) &&
                       fstatfs(place, &system) == 0 && system.f_type != PROC_SUPER_MAGIC &&
                       system.f_type != SYSFS_MAGIC && length > 0 && status.st_nlink > 0;
    if (!plain || ClosedFiles::lies(std::string(found, static_cast<size_t>(length)), closed)) {
        close(place);
        return refuse(EACCES);
    }
    const int fd = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    close(place);
    if (fd < 0) return refuse(EACCES);
    appendNumber(answer, 0);
    uint8_t chunk[65536];
    while (true) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return refuse(error == EACCES ? EACCES : EIO);
        }
        if (got == 0) break;
        answer.insert(answer.end(), chunk, chunk + got);
        if (answer.size() - 4 > maxFileBytes) {
            close(fd);
            return refuse(EFBIG);
        }
    }
    close(fd);
    return answer;
}

pid_t Broker::scriptProcess() {
    std::lock_guard guard(lock_);
    return script_;
}

}  // namespace corvane
