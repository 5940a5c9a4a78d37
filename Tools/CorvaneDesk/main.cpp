// corvane-desk: starts, ends and shows the desktop session.
//   corvane-desk start    installs the desktop's applications into ~/Applications
//                         when no standard folder holds them, then starts Finder
//                         and System Events, as a Mac session does
//   corvane-desk stop     ends every registered application and clears the session
//   corvane-desk status   the registrations and the automation consent store
// Exit status: 0 done, 1 failed, 2 usage.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "AppleEvents/FileReference.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/Delivery.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/SessionFolder.h"
#include "Platform/Desktop/Workspace.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

constexpr auto launchWait = std::chrono::seconds(30);
constexpr auto quitWait = std::chrono::seconds(5);

// Where the applications built with this program lie: beside it in the build
// tree (Tools/Apps) or in the install prefix (lib/corvane/Applications).
std::vector<std::string> builtApplicationFolders() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const fs::path self(std::string(buffer, static_cast<size_t>(n)));
    return {(self.parent_path().parent_path() / "Apps").string(),
            (self.parent_path().parent_path() / "lib" / "corvane" / "Applications").string()};
}

int start() {
    if (!Desktop::makeSessionFolder()) {
        std::cerr << "corvane-desk: the session folder " << Desktop::sessionFolderPath()
                  << " cannot be made or does not belong to this user alone\n";
        return 1;
    }
    Desktop::Registrations::prune();
    const std::string home = Desktop::userHome();
    const auto standard = Desktop::Bundles::applicationFolders(home);
    for (const auto& bundle : Desktop::Bundles::all(builtApplicationFolders())) {
        if (Desktop::Bundles::find(standard, bundle.identifier)) continue;
        // The user's Applications folder, like every folder applications are
        // started from, is closed to writes in every script run (the gate
        // refuses events that reach it, the script child's sandbox denies
        // writing it), so no script can replace what is installed here. The
        // build tree is no such place, and is never started from. The copy
        // follows links, so the installed bundle holds no link out of itself.
        const fs::path target =
            fs::path(Desktop::Bundles::userApplicationFolder(home)) / fs::path(bundle.path).filename();
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        fs::copy(bundle.path, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                 error);
        if (error) {
            std::cerr << "corvane-desk: cannot install " << bundle.path << " into " << target.string()
                      << "\n";
            return 1;
        }
        std::cout << "installed " << bundle.identifier << " at " << target.string() << "\n";
    }
    auto& workspace = Desktop::systemWorkspace();
    for (const char* id : {"com.apple.finder", "com.apple.systemevents"}) {
        const auto url = workspace.urlForApplication(id);
        if (!url || !workspace.launchHidden(*url, launchWait)) {
            std::cerr << "corvane-desk: " << id << " did not start\n";
            return 1;
        }
        const auto running = workspace.runningApplications(id);
        std::cout << "running " << id << " (pid " << (running.empty() ? 0 : running.front().pid) << ")\n";
    }
    return 0;
}

int stop() {
    const auto applications = Desktop::Registrations::live();
    for (const auto& app : applications) {
        Descriptor reply;
        const auto quit =
            Descriptor::appleEvent(fourCC("aevt"), fourCC("quit"), Descriptor::processId(app.pid));
        (void)Desktop::Delivery::exchange(app, Desktop::EventLink::Kind::event, quit, reply, true, quitWait);
    }
    const auto deadline = std::chrono::steady_clock::now() + quitWait;
    for (const auto& app : applications) {
        while (Desktop::Registrations::isAlive(app) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // One that did not quit is ended; the start time makes sure it is still the same process.
        if (Desktop::Registrations::isAlive(app)) kill(app.pid, SIGKILL);
    }
    Desktop::Registrations::prune();
    std::cout << "stopped " << applications.size() << " application" << (applications.size() == 1 ? "" : "s")
              << "\n";
    return 0;
}

int status() {
    const auto folder = Desktop::trustedSessionFolder();
    if (!folder) {
        std::cout << "no session at " << Desktop::sessionFolderPath() << "\n";
        return 0;
    }
    std::cout << "session " << *folder << "\n";
    for (const auto& app : Desktop::Registrations::live())
        std::cout << app.pid << "\t" << app.bundleId << "\t" << app.name << "\t" << app.bundlePath << "\n";
    std::ifstream consent(*folder + "/automation.json");
    std::stringstream text;
    text << consent.rdbuf();
    std::cout << "automation consent: " << (text.str().empty() ? std::string("{}\n") : text.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "start") return start();
    if (command == "stop") return stop();
    if (command == "status") return status();
    std::cerr << "usage: corvane-desk start|stop|status\n";
    return 2;
}
