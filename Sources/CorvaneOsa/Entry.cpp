#include "CorvaneOsa/Entry.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "AppleEvents/Coercion.h"
#include "AppleEvents/FileReference.h"
#include "CorvaneOsa/Request.h"
#include "OsaFilter/AppStarter.h"
#include "OsaFilter/AutomationState.h"
#include "OsaFilter/Broker.h"
#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/FolderHandOver.h"
#include "OsaFilter/LaunchOpen.h"
#include "OsaFilter/ScriptBox.h"
#include "OsaFilter/ScriptRunner.h"
#include "OsaFilter/WaitReport.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/ApplicationNames.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/FrontApplication.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/ProcessLookup.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/SessionFolder.h"

namespace corvane::Entry {

namespace {

std::string_view asText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string homeFolder() {
    return Desktop::userHome();
}

// The places the script child's sandbox never writes: the request's no-write
// places and the desktop's trusted state, whatever the request says. A script
// that could write the session folder or an application folder, itself or
// through an application it drives, could forge a registration, undo the
// user's consent or replace a program a later run starts; the gate closes the
// trusted state to the applications' changes in the same way.
std::vector<std::string> noWritePlaces(const Request& request) {
    auto places = request.closed_writes.value_or(std::vector<std::string>{});
    for (auto& folder : Desktop::trustedStateFolders(homeFolder())) places.push_back(std::move(folder));
    return places;
}

// Runs the script in the (already sandboxed) child.
ScriptAnswer runScript(const Request& request, GatePipe& link, const ClosedFiles::Places& closed) {
    Scripting::Services services;
    services.home = homeFolder();
    // The sandbox cannot keep a closed file from being looked up, so the interpreter's own commands
    // ask before they tell a file's size or dates.
    services.closed = [&closed](const std::string& path) { return ClosedFiles::lies(path, closed); };
    // A file made after the sandbox was applied, in a folder that holds a closed place, is refused by
    // the sandbox like the closed place itself; the broker, which knows the closed places, reads it.
    services.readElsewhere = [&link](const std::string& path) { return link.readFile(path); };
    // Which application a name means and whether it runs come from the
    // desktop's registrations and bundles, which the sandbox leaves readable;
    // the sandbox hides the processes' programs, so the registrations are
    // taken as written: the gate judges every event by its own lookup.
    // Launching stays refused here: the broker starts the request's apps.
    services.findApplication = [home = services.home](std::string_view name) {
        return Desktop::ApplicationNames::bundleIdNamed(std::string(name), Desktop::unverifiedWorkspace(),
                                                        home);
    };
    services.applicationNamed = [home = services.home](std::string_view bundleId) {
        return Desktop::ApplicationNames::nameOf(std::string(bundleId), Desktop::unverifiedWorkspace(), home);
    };
    services.frontmostApplication = [home = services.home]() -> std::optional<std::string> {
        const auto running = Desktop::Registrations::listed();
        std::vector<Desktop::FrontCandidate> candidates;
        for (const auto& r : running) {
            const auto bundle = Desktop::Bundles::read(r.bundlePath);
            candidates.push_back({r.pid, r.started, bundle && bundle->backgroundOnly});
        }
        const auto front =
            Desktop::frontIndex(Desktop::sessionStore(Desktop::sessionFolderPath()), candidates);
        if (!front) return std::nullopt;
        return running[*front].bundlePath;
    };
    services.applicationFolder = [](std::string_view bundleId) -> std::optional<std::string> {
        const auto url = Desktop::unverifiedWorkspace().urlForApplication(std::string(bundleId));
        if (!url) return std::nullopt;
        return filePathFromURLText(*url);
    };
    services.isRunning = [](std::string_view bundleId) {
        return Desktop::ApplicationNames::isRunning(std::string(bundleId), Desktop::unverifiedWorkspace());
    };
    ScriptRunner runner(link, std::move(services));
    return runner.run(request.language, request.source);
}

}  // namespace

Mode mode(const std::vector<std::string>& arguments) {
    auto has = [&](std::string_view flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    if (has("--automation")) return Mode::automation;
    if (has(Broker::scriptFlag)) return Mode::scriptProcess;
    return Mode::broker;
}

unsigned long long scriptMemoryLimit(const char* setting) {
    if (setting == nullptr) return scriptMemory;
    unsigned long long bytes = 0;
    const char* end = setting + std::strlen(setting);
    const auto [at, error] = std::from_chars(setting, end, bytes);
    if (error != std::errc() || at != end || at == setting || bytes == 0 || bytes > scriptMemory)
        return scriptMemory;
    return bytes;
}

long limit(long long timeoutSeconds) {
    return static_cast<long>(std::clamp<long long>(timeoutSeconds, 1, longestRun));
}

std::optional<Bytes> readAll(int fd, size_t maxSize) {
    Bytes out;
    uint8_t chunk[65536];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        if (out.size() + static_cast<size_t>(n) > maxSize) return std::nullopt;
        out.insert(out.end(), chunk, chunk + n);
    }
}

namespace {

// Never unlocked: the first caller writes and exits, any later caller waits
// until the process is gone, so exactly one answer is ever written.
std::mutex& answering() {
    static std::mutex lock;
    return lock;
}

[[noreturn]] void writeAndExit(const ScriptAnswer& answer) {
    const auto json = encode(answer);
    const std::string_view text = json ? std::string_view(*json) : fallbackAnswerText;
    (void)Frame::writeAll(1, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    _exit(0);
}

}  // namespace

void finish(const ScriptAnswer& answer) {
    answering().lock();
    writeAndExit(answer);
}

void finishInTime(Broker& broker, EventGate& gate) {
    // The time limit claims the answer before it kills the child: killing it
    // first would let the serving loop see the child die and answer that the
    // script stopped, racing the time-out answer.
    answering().lock();
    broker.stop();
    // The child's temporary folder goes whatever the ending; once the answer is out the process is.
    broker.removeTemporaryFolder();
    writeAndExit(gate.timedOut());
}

void runProbe() {
    const Bytes input = readAll(0).value_or(Bytes());
    const std::string out = AutomationState::answer(asText(input), AutomationState::system);
    (void)Frame::writeAll(1, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    _exit(0);
}

void runScriptProcess() {
    GatePipe link;
    // Data only: the address space also holds the runtime's reservations, which are not memory taken.
    // Lowered for good (the hard limit too), before the request is read.
    const rlim_t memory = scriptMemoryLimit(std::getenv(scriptMemoryVariable));
    const rlimit data{memory, memory};
    if (limitsScriptMemory && setrlimit(RLIMIT_DATA, &data) != 0) GatePipe::done(FixedAnswers::notChecked());
    const auto input = readAll(0);
    const auto request = input ? Request::decode(asText(*input)) : std::nullopt;
    if (!request) GatePipe::done(FixedAnswers::notARequest());

    const std::vector<std::string> none;
    // Read before the sandbox closes, while every place can still be resolved.
    const ClosedFiles::Places closed =
        ClosedFiles::places(request->closed_reads.value_or(none), request->closed_files.value_or(none));
    // The broker made the sandbox ready while this program loaded.
    if (!ScriptBox::enter(Broker::sandboxRuleset, Broker::sandboxFrame))
        GatePipe::done(FixedAnswers::notChecked());
    // Started only now: entering binds every thread, and a thread to bind costs the entry a wait for it
    // on whichever processor it sleeps. Until here every wait is a read from the broker, which ends
    // when the broker does.
    GatePipe::endWithBroker();
    GatePipe::done(runScript(*request, link, closed));
}

void runBroker(const std::function<std::optional<std::string>()>& program) {
    const auto input = readAll(0);
    const auto request = input ? Request::decode(asText(*input)) : std::nullopt;
    if (!request) finish(FixedAnswers::notARequest());

    // A reader of standard error or of a pipe that went away must make the
    // write fail, not end the broker.
    signal(SIGPIPE, SIG_IGN);

    // Addresses and file references in the script's events are read against
    // the desktop's running applications and file system.
    Coercion::install(Desktop::ProcessLookup::coercionServices());

    const auto granted = request->granted_folders.value_or(std::vector<std::string>{});
    EventGate gate(EventGate::Settings{
        .policy = {},
        .deliver = &EventGate::system,
        .readOnly = request->read_only.value_or(false),
        .screenOn = request->screen_on.value_or(false),
        .closedReads = request->closed_reads.value_or(std::vector<std::string>{}),
        .closedWrites = request->closed_writes.value_or(std::vector<std::string>{}),
        .closedFiles = request->closed_files.value_or(std::vector<std::string>{}),
        .grantedFolders = granted,
        .home = homeFolder(),
        .isSandboxed =
            [](const std::string& bundleId) { return FolderHandOver::signatureIsSandboxed(bundleId); },
        .open = [](const std::vector<std::string>& fileURLs, const std::string& bundleId,
                   double seconds) { return LaunchOpen::launchServices(fileURLs, bundleId, seconds); },
        .onWait = [](const std::optional<std::string>& waiting) { WaitReport::write(waiting); },
        .documentWait = {5.0, 0.2},
        .runningApplication = [](pid_t pid) { return Desktop::ProcessLookup::bundleOfProcess(pid); },
        .trustedFolders = Desktop::trustedStateFolders(homeFolder()),
    });
    Broker broker(gate);
    // What the child's sandbox refuses it to read: the closed places and the script libraries.
    auto unreadable = request->closed_reads.value_or(std::vector<std::string>{});
    for (const auto& folder : ScriptBox::libraryFolders(homeFolder())) unreadable.push_back(folder);
    broker.readFilesOutside(
        ClosedFiles::places(unreadable, request->closed_files.value_or(std::vector<std::string>{})));
    broker.prepareSandbox(
        [&request](pid_t child, const std::string& temporaryFolder, Sandbox::Preparation& preparation) {
            const std::vector<std::string> none;
            return ScriptBox::prepare(preparation, static_cast<int>(child), temporaryFolder, homeFolder(),
                                      request->closed_reads.value_or(none), noWritePlaces(*request),
                                      request->closed_files.value_or(none),
                                      request->granted_folders.value_or(none));
        });

    const auto seconds = limit(request->timeout_seconds);
    std::thread([&gate, &broker, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        finishInTime(broker, gate);
    }).detach();

    switch (AppStarter::real(granted).start(request->apps.value_or(std::vector<std::string>{}))) {
        case AppStarter::Outcome::notInstalled:
            finish(FixedAnswers::notInstalled());
        case AppStarter::Outcome::changeable:
            finish(FixedAnswers::changeable());
        case AppStarter::Outcome::started:
            break;
    }

    const auto child = program();
    if (!child) finish(FixedAnswers::notChecked());
    if (!broker.start(*child, *input)) finish(FixedAnswers::notChecked());
    finish(broker.serve());
}

}  // namespace corvane::Entry
