// The desktop's own workspace: running applications are the registrations of
// the session folder, installed ones the bundles of the application folders,
// launching starts a bundle's executable as a process of its own session, and
// opening documents hands them to the application over its socket.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "AppleEvents/FileReference.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/Delivery.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/Workspace.h"

extern char** environ;

namespace corvane::Desktop {

namespace {

std::string bundleURL(const std::string& path) {
    std::string url = fileURLText(path);
    if (!url.ends_with("/")) url += "/";
    return url;
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// The .app folder a file URL names, resolved; nothing for other URLs.
std::optional<std::string> bundleFolder(const std::string& url) {
    auto path = filePathFromURLText(url);
    if (!path) return std::nullopt;
    return realPath(*path);
}

RunningApplication running(const Registration& r) {
    RunningApplication app{r.pid, r.bundleId, std::nullopt, std::nullopt};
    if (!r.bundlePath.empty()) app.bundleURL = bundleURL(r.bundlePath);
    if (!r.name.empty()) app.localizedName = r.name;
    return app;
}

std::optional<Registration> runningFrom(const std::string& folder) {
    for (auto& registration : Registrations::live())
        if (realPath(registration.bundlePath) == folder) return registration;
    return std::nullopt;
}

// Starts the program in a session of its own, detached from the caller: the
// caller's descriptors (its standard output above all) must not stay open in
// an application that outlives it, and the caller never has to reap it.
// Gives the process id of the program, or nothing when it could not start.
std::optional<pid_t> spawnDetached(const std::string& program) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        close(report[0]);
        close(report[1]);
        return std::nullopt;
    }
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

    const pid_t middle = fork();
    if (middle == 0) {
        // Only async-signal-safe calls from here to exec.
        setsid();
        const pid_t child = fork();
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &byDefault, nullptr);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            if (report[1] != 3) {
                dup2(report[1], 3);
                fcntl(3, F_SETFD, FD_CLOEXEC);
            }
            close_range(4, ~0u, 0);
            if (chdir("/") != 0) _exit(127);
            execve(program.c_str(), argv, environ);
            const int failed = -1;
            (void)!write(3, &failed, sizeof failed);
            _exit(127);
        }
        (void)!write(report[1], &child, sizeof child);
        _exit(child > 0 ? 0 : 1);
    }
    close(report[1]);
    close(devNull);
    if (middle < 0) {
        close(report[0]);
        return std::nullopt;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The program's id, then nothing when exec worked (the pipe closed on
    // exec) or -1 when it did not.
    pid_t words[2] = {0, 0};
    size_t have = 0;
    while (have < sizeof words) {
        const ssize_t n = read(report[0], reinterpret_cast<char*>(words) + have, sizeof words - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(report[0]);
    if (have != sizeof(pid_t) || words[0] <= 0) return std::nullopt;
    return words[0];
}

class DesktopWorkspace final : public Workspace {
  public:
    // Unverified, the running applications are the registrations as their
    // files say; launching and opening documents always act on believed ones.
    explicit DesktopWorkspace(bool verified) : verified_(verified) {}

    std::vector<RunningApplication> runningApplications(const std::string& bundleId) override {
        std::vector<RunningApplication> out;
        for (const auto& registration : registrations())
            if (registration.bundleId == bundleId) out.push_back(running(registration));
        return out;
    }

    std::optional<RunningApplication> runningApplication(pid_t pid) override {
        if (verified_) {
            auto registration = Registrations::of(pid);
            if (!registration) return std::nullopt;
            return running(*registration);
        }
        for (const auto& registration : Registrations::listed())
            if (registration.pid == pid) return running(registration);
        return std::nullopt;
    }

    std::vector<RunningApplication> runningApplications() override {
        std::vector<RunningApplication> out;
        for (const auto& registration : registrations()) out.push_back(running(registration));
        return out;
    }

    std::optional<std::string> urlForApplication(const std::string& bundleId) override {
        auto bundle = Bundles::find(Bundles::applicationFolders(userHome()), bundleId);
        if (!bundle) return std::nullopt;
        return bundleURL(bundle->path);
    }

    bool launchHidden(const std::string& applicationURL, std::chrono::milliseconds wait) override {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        const auto folder = bundleFolder(applicationURL);
        if (!folder) return false;
        // Only a program nothing outside its bundle can change is started:
        // the application folders are closed to every script, which would not
        // help if a link in the bundle led to a place a script may write.
        const auto bundle = Bundles::readSealed(*folder);
        if (!bundle) return false;
        // An application runs once; opening it again finds the running one.
        if (runningFrom(*folder)) return true;
        const auto pid = spawnDetached(bundle->executablePath());
        if (!pid) return false;
        // Running means registered: before that nobody can send it an event.
        // The program does not appear on its own; the wait is a poll.
        while (true) {
            if (Registrations::of(*pid)) return true;
            if (!Registrations::startTime(*pid) || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    OSStatus openDocuments(const std::vector<std::string>& fileURLs, const std::string& applicationURL,
                           std::chrono::milliseconds wait) override {
        const auto folder = bundleFolder(applicationURL);
        const auto target = folder ? runningFrom(*folder) : std::nullopt;
        if (!target) return AEError::procNotFound;
        Descriptor files = Descriptor::list();
        for (const auto& url : fileURLs) files.append(Descriptor::fileURL(url));
        Descriptor event =
            Descriptor::appleEvent(fourCC("aevt"), fourCC("odoc"), Descriptor::processId(target->pid));
        event.put(Keyword::directObject, std::move(files));
        Descriptor reply;
        const OSStatus status = Delivery::exchange(*target, EventLink::Kind::open, event, reply, true, wait);
        if (status != AEError::noErr) return status;
        if (auto number = reply.get(Keyword::errorNumber, DescType::sInt32))
            if (auto value = dataAs<int32_t>(*number); value && *value != 0) return *value;
        return AEError::noErr;
    }

  private:
    std::vector<Registration> registrations() const {
        return verified_ ? Registrations::live() : Registrations::listed();
    }

    const bool verified_;
};

}  // namespace

Workspace& systemWorkspace() {
    static DesktopWorkspace workspace(true);
    return workspace;
}

Workspace& unverifiedWorkspace() {
    static DesktopWorkspace workspace(false);
    return workspace;
}

}  // namespace corvane::Desktop
