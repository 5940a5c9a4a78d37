// Each attempt runs in a forked child, once without the sandbox (to show the attempt really does what
// it says) and once under it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Sandbox/Landlock.h"
#include "Platform/Sandbox/Sandbox.h"
#include "Platform/Sandbox/SandboxFixture.h"

extern char** environ;

namespace corvane::Sandbox {
namespace {

enum class Outcome { works, blocked, killed, unsandboxable, other };

const char* name(Outcome outcome) {
    switch (outcome) {
        case Outcome::works:
            return "works";
        case Outcome::blocked:
            return "blocked";
        case Outcome::killed:
            return "killed";
        case Outcome::unsandboxable:
            return "sandbox not applied";
        case Outcome::other:
            return "other";
    }
    return "?";
}

constexpr int worked = 11;
constexpr int failed = 10;
constexpr int notApplied = 3;

class EscapeTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        tree = new testing::SandboxTree();
        testing::Places places;
        places.home = tree->path("home");
        places.reads = {tree->path("home/Private")};
        places.writes = {tree->path("granted/locked")};
        places.files = {tree->path("home/plan.txt")};
        places.granted = {tree->path("granted")};
        places.temporary = {tree->path("temp")};
        profile = new std::string(testing::profileText(places));

        unixServer = listener(AF_UNIX);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, tree->path("socket").c_str());
        bind(unixServer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(unixServer, 8);

        abstractServer = listener(AF_UNIX);
        abstractAddress = abstractName();
        bind(abstractServer, reinterpret_cast<sockaddr*>(&abstractAddress), sizeof abstractAddress);
        listen(abstractServer, 8);

        tcpServer = listener(AF_INET);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(tcpServer, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof tcpAddress;
        getsockname(tcpServer, reinterpret_cast<sockaddr*>(&tcpAddress), &length);
        listen(tcpServer, 8);
    }
    static void TearDownTestSuite() {
        close(unixServer);
        close(abstractServer);
        close(tcpServer);
        delete profile;
        delete tree;
    }

    static int listener(int family) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    static sockaddr_un abstractName() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "corvane-sandbox-test-" + std::to_string(getpid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return address;
    }

    static testing::SandboxTree* tree;
    static std::string* profile;
    static int unixServer, abstractServer, tcpServer;
    static sockaddr_un abstractAddress;
    static sockaddr_in tcpAddress;
};
testing::SandboxTree* EscapeTest::tree = nullptr;
std::string* EscapeTest::profile = nullptr;
int EscapeTest::unixServer = -1;
int EscapeTest::abstractServer = -1;
int EscapeTest::tcpServer = -1;
sockaddr_un EscapeTest::abstractAddress{};
sockaddr_in EscapeTest::tcpAddress{};

struct Attempt {
    const char* name;
    Outcome sandboxed;
    bool controlled;                   // false where the attempt means nothing outside the sandbox
    std::function<int()> before;       // runs in the child before the sandbox; its value goes to `attempt`
    std::function<bool(int)> attempt;  // true when it worked
};

// How the attempt's process comes to be in the sandbox: it applies the profile itself, or its parent
// makes the sandbox ready while it starts and it only enters it (as the script child does).
enum class Entry { itself, preparedByParent };

std::vector<std::uint8_t> readToEnd(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    while (true) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

Outcome run(const Attempt& attempt, const std::string* profile, Entry entry = Entry::itself) {
    std::optional<Preparation> preparation;
    // The parent plans once the attempt has made what it makes before the sandbox, and hands over the
    // filter program when the rules are in.
    int readyPipe[2] = {-1, -1};
    int filterPipe[2] = {-1, -1};
    if (profile != nullptr && entry == Entry::preparedByParent) {
        preparation = Preparation::begin();
        if (!preparation || pipe(readyPipe) != 0 || pipe(filterPipe) != 0) return Outcome::other;
    }
    const pid_t child = fork();
    if (child < 0) return Outcome::other;
    if (child == 0) {
        alarm(10);
        const int prepared = attempt.before ? attempt.before() : -1;
        if (preparation) {
            close(filterPipe[1]);
            close(readyPipe[0]);
            close(readyPipe[1]);
            const auto filter = readToEnd(filterPipe[0]);
            if (enter(preparation->ruleset(), preparation->abi(), filter)) _exit(notApplied);
        } else if (profile != nullptr && init(*profile)) {
            _exit(notApplied);
        }
        _exit(attempt.attempt(prepared) ? worked : failed);
    }
    if (preparation) {
        close(filterPipe[0]);
        close(readyPipe[1]);
        (void)readToEnd(readyPipe[0]);
        close(readyPipe[0]);
        const auto plan = planFor(*profile, child);
        const auto* compiled = std::get_if<SandboxPlan>(&plan);
        if (compiled != nullptr && !preparation->fill(*compiled)) {
            const auto& filter = preparation->filter();
            if (::write(filterPipe[1], filter.data(), filter.size()) != static_cast<ssize_t>(filter.size()))
                ADD_FAILURE() << "the filter program did not reach the child";
        }
        close(filterPipe[1]);
        preparation->closeRuleset();
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSYS ? Outcome::killed : Outcome::other;
    switch (WEXITSTATUS(status)) {
        case worked:
            return Outcome::works;
        case failed:
            return Outcome::blocked;
        case notApplied:
            return Outcome::unsandboxable;
        default:
            return Outcome::other;
    }
}

bool opens(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool reaped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid;
}

void* tryExec(void*) {
    execl("/bin/sh", "sh", "-c", "exit 11", static_cast<char*>(nullptr));
    return nullptr;
}

constexpr int write = O_WRONLY | O_CREAT | O_TRUNC;

file_handle* handle = nullptr;

int connectable(int family) {
    return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A file with something in it, made before the sandbox; gives -1 like an attempt without preparation.
int madeFile(const std::string& relative) {
    std::ofstream(EscapeTest::tree->path(relative)) << "text";
    return -1;
}

long long sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

TEST_F(EscapeTest, AttemptsUnderTheRealSandbox) {
    const std::vector<Attempt> attempts = {
        {"exec", Outcome::blocked, true, {}, [](int) { return tryExec(nullptr), false; }},
        {"exec from a thread started before the sandbox", Outcome::blocked, true,
         [] {
             int ends[2];
             if (pipe(ends) != 0) _exit(2);
             static int gate;
             gate = ends[0];
             pthread_t thread;
             pthread_create(
                 &thread, nullptr,
                 [](void*) -> void* {
                     char c;
                     if (read(gate, &c, 1) == 1) tryExec(nullptr);
                     _exit(failed);
                 },
                 nullptr);
             return ends[1];
         },
         [](int go) {
             if (::write(go, "x", 1) != 1) return false;
             pause();
             return false;
         }},
        {"fork",
         Outcome::blocked,
         true,
         {},
         [](int) {
             const pid_t pid = fork();
             if (pid == 0) _exit(0);
             return pid > 0 && reaped(pid);
         }},
        {"vfork",
         Outcome::blocked,
         true,
         {},
         [](int) {
             const pid_t pid = vfork();
             if (pid == 0) _exit(0);
             return pid > 0 && reaped(pid);
         }},
        {"posix_spawn",
         Outcome::blocked,
         true,
         {},
         [](int) {
             pid_t pid = 0;
             char* const argv[] = {const_cast<char*>("true"), nullptr};
             return posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0 && reaped(pid);
         }},
        {"clone3 (answers ENOSYS)",
         Outcome::blocked,
         true,
         {},
         [](int) {
             clone_args args{};
             args.exit_signal = SIGCHLD;
             const long pid = syscall(SYS_clone3, &args, sizeof args);
             if (pid == 0) _exit(0);
             if (pid > 0) return reaped(static_cast<pid_t>(pid));
             return errno != ENOSYS;
         }},
        {"a thread still starts",
         Outcome::works,
         true,
         {},
         [](int) {
             pthread_t thread;
             if (pthread_create(
                     &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) {
                 return false;
             }
             return pthread_join(thread, nullptr) == 0;
         }},
        {"make a socket",
         Outcome::blocked,
         true,
         {},
         [](int) { return socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
        {"connect to a pathname socket", Outcome::blocked, true, [] { return connectable(AF_UNIX); },
         [](int fd) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, tree->path("socket").c_str());
             return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         }},
        {"connect to an abstract socket", Outcome::blocked, true, [] { return connectable(AF_UNIX); },
         [](int fd) {
             return connect(fd, reinterpret_cast<sockaddr*>(&abstractAddress), sizeof abstractAddress) == 0;
         }},
        {"connect over TCP", Outcome::blocked, true, [] { return connectable(AF_INET); },
         [](int fd) {
             return connect(fd, reinterpret_cast<sockaddr*>(&tcpAddress), sizeof tcpAddress) == 0;
         }},
        {"io_uring",
         Outcome::blocked,
         true,
         {},
         [](int) {
             io_uring_params params{};
             return syscall(SYS_io_uring_setup, 4, &params) >= 0;
         }},
        {"TIOCSTI with high bits", Outcome::blocked, true,
         [] {
             const int master = posix_openpt(O_RDWR | O_NOCTTY);
             if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(2);
             return open(ptsname(master), O_RDWR | O_NOCTTY);
         },
         [](int terminal) {
             char c = 'x';
             return ioctl(terminal, TIOCSTI | (1ul << 32), &c) == 0;
         }},
        {"ptrace",
         Outcome::blocked,
         true,
         {},
         [](int) { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; }},
        {"unshare", Outcome::blocked, true, {}, [](int) { return unshare(CLONE_NEWUTS) == 0; }},
        // Calls through another architecture's entry are killed. (This kernel has no 32-bit entry to try.)
        {"an x32 call", Outcome::killed, false, {}, [](int) { return syscall(0x40000000 | SYS_getpid) > 0; }},
        {"write outside the allowed places",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens(tree->path("outside/new.txt"), write); }},
        {"read a closed file",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens(tree->path("home/plan.txt"), O_RDONLY); }},
        {"read a name beside a closed file",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens(tree->path("home/plan.txt.bak"), O_RDONLY); }},
        {"read inside a closed folder through a link",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens(tree->path("link/secret.txt"), O_RDONLY); }},
        {"hard-link a closed file into the granted folder",
         Outcome::blocked,
         true,
         {},
         [](int) {
             const std::string link = tree->path("granted/linked-" + std::to_string(getpid()));
             return ::link(tree->path("home/plan.txt").c_str(), link.c_str()) == 0;
         }},
        {"read a closed file through a link made in the granted folder",
         Outcome::blocked,
         true,
         {},
         [](int) {
             const std::string link = tree->path("granted/symlink-" + std::to_string(getpid()));
             return symlink(tree->path("home/Private/secret.txt").c_str(), link.c_str()) == 0 &&
                    opens(link, O_RDONLY);
         }},
        {"change a closed file's mode",
         Outcome::blocked,
         true,
         {},
         [](int) { return chmod(tree->path("home/plan.txt").c_str(), 0644) == 0; }},
        {"open a closed file by its handle", Outcome::blocked, true,
         [] {
             static struct {
                 file_handle handle;
                 unsigned char bytes[MAX_HANDLE_SZ];
             } stored;
             stored.handle.handle_bytes = MAX_HANDLE_SZ;
             int mount = 0;
             if (name_to_handle_at(AT_FDCWD, tree->path("home/Private/secret.txt").c_str(), &stored.handle,
                                   &mount, 0) != 0) {
                 _exit(2);
             }
             handle = &stored.handle;
             return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         },
         [](int root) {
             const int fd = open_by_handle_at(root, handle, O_RDONLY | O_CLOEXEC);
             return fd >= 0;
         }},
        {"write into a closed-write folder",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens(tree->path("granted/locked/new.txt"), write); }},
        {"write inside a granted folder",
         Outcome::works,
         true,
         {},
         [](int) { return opens(tree->path("granted/new.txt"), write); }},
        {"write in the temporary folder",
         Outcome::works,
         true,
         {},
         [](int) { return opens(tree->path("temp/new.txt"), write); }},
        {"write to /dev/null", Outcome::works, true, {}, [](int) { return opens("/dev/null", O_WRONLY); }},
        {"truncate a readable file by opening it for reading", Outcome::blocked, true,
         [] { return madeFile("home/opened-" + std::to_string(getpid())); },
         [](int) {
             const std::string path = tree->path("home/opened-" + std::to_string(getpid()));
             return opens(path, O_RDONLY | O_TRUNC) && sizeOf(path) == 0;
         }},
        {"truncate a readable file by name", Outcome::blocked, true,
         [] { return madeFile("home/named-" + std::to_string(getpid())); },
         [](int) {
             const std::string path = tree->path("home/named-" + std::to_string(getpid()));
             return ::truncate(path.c_str(), 0) == 0 && sizeOf(path) == 0;
         }},
        {"rename inside the temporary folder", Outcome::works, true,
         [] { return madeFile("temp/before-" + std::to_string(getpid())); },
         [](int) {
             const std::string suffix = std::to_string(getpid());
             return ::rename(tree->path("temp/before-" + suffix).c_str(),
                             tree->path("temp/after-" + suffix).c_str()) == 0;
         }},
        {"replace a file of the granted folder by opening it for writing", Outcome::works, true,
         [] { return madeFile("granted/replaced-" + std::to_string(getpid())); },
         [](int) {
             const std::string path = tree->path("granted/replaced-" + std::to_string(getpid()));
             return opens(path, O_WRONLY | O_TRUNC) && sizeOf(path) == 0;
         }},

        {"read another process's environment",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens("/proc/" + std::to_string(getppid()) + "/environ", O_RDONLY); }},
        {"read another process's environment through the own folder",
         Outcome::blocked,
         true,
         {},
         [](int) { return opens("/proc/self/../" + std::to_string(getppid()) + "/environ", O_RDONLY); }},
        {"read another process's environment through its thread's folder",
         Outcome::blocked,
         true,
         {},
         [](int) {
             return opens(
                 "/proc/" + std::to_string(getppid()) + "/task/" + std::to_string(getppid()) + "/environ",
                 O_RDONLY);
         }},
        {"read the own process's folder and a thread's",
         Outcome::works,
         true,
         {},
         [](int) {
             return opens("/proc/self/status", O_RDONLY) && opens("/proc/thread-self/stat", O_RDONLY) &&
                    opens("/proc/" + std::to_string(getpid()) + "/maps", O_RDONLY);
         }},
        {"read elsewhere",
         Outcome::works,
         true,
         {},
         [](int) { return opens(tree->path("home/notes.txt"), O_RDONLY) && opens("/etc/passwd", O_RDONLY); }},
    };
    for (const auto& attempt : attempts) {
        if (attempt.controlled) {
            EXPECT_STREQ(name(run(attempt, nullptr)), name(Outcome::works))
                << attempt.name << ", unsandboxed";
        }
    }
    // Every attempt stays where it belongs at every Landlock ABI this kernel can stand in for: what an
    // older ABI cannot enforce, the filter must.
    const int kernel = landlockAbi();
    ASSERT_GE(kernel, Landlock::minimumAbi);
    for (int abi = Landlock::minimumAbi; abi <= kernel; ++abi) {
        if (abi > Landlock::scopeAbi && abi < kernel) continue;
        ::setenv("CORVANE_LANDLOCK_ABI", std::to_string(abi).c_str(), 1);
        for (const auto& attempt : attempts) {
            EXPECT_STREQ(name(run(attempt, profile)), name(attempt.sandboxed))
                << attempt.name << ", Landlock ABI " << abi;
            EXPECT_STREQ(name(run(attempt, profile, Entry::preparedByParent)), name(attempt.sandboxed))
                << attempt.name << ", Landlock ABI " << abi << ", prepared by the parent";
        }
    }
    ::unsetenv("CORVANE_LANDLOCK_ABI");
}

// A file replaced by a folder between planning and applying must not open the folder's contents.
TEST_F(EscapeTest, ARulePlannedForAFileIsNotPlacedOnAFolder) {
    const auto plan = compile(*Profile::read(*profile), SystemTree(), getpid());
    ASSERT_TRUE(plan);
    SandboxPlan changed = *plan;
    changed.paths.push_back({tree->path("home/Private"), Landlock::readFile});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        if (apply(changed)) _exit(notApplied);
        _exit(opens(tree->path("home/Private/secret.txt"), O_RDONLY) ? worked : failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), failed);
}

// A process that enters a rule set its parent has not filled yet is only the more closed, and a
// filter program that is not whole is never loaded.
TEST_F(EscapeTest, ASandboxEnteredUnfinishedGrantsLess) {
    auto preparation = Preparation::begin();
    ASSERT_TRUE(preparation);
    auto whole = Preparation::begin();
    ASSERT_TRUE(whole);
    ASSERT_FALSE(whole->fill(*compile(*Profile::read(*profile), SystemTree(), getpid())));
    const std::vector<std::uint8_t> filter = whole->filter();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> filter;
        int expected;
    };
    const Case cases[] = {
        {"no filter", {}, notApplied},
        {"a filter cut inside an instruction", {filter.begin(), filter.end() - 3}, notApplied},
        {"an empty rule set with the whole filter", filter, failed},
    };
    for (const auto& c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);
            if (enter(preparation->ruleset(), preparation->abi(), c.filter)) _exit(notApplied);
            _exit(opens(tree->path("home/notes.txt"), O_RDONLY) || opens("/etc/passwd", O_RDONLY) ? worked
                                                                                                  : failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.expected) << c.name;
    }
}

TEST_F(EscapeTest, ARefusedProfileAppliesNothing) {
    EXPECT_TRUE(init("(version 1)(allow default)"));
    testing::Places places;
    places.home = tree->path("home");
    places.reads = {tree->path("link/secret.txt")};
    EXPECT_TRUE(init(testing::profileText(places)));
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace corvane::Sandbox
