#pragma once
// A private desktop for a test: a temporary home and session folder in the
// environment of this process (and of every application it launches), and
// every application still running at the end is ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppleEvents/FileReference.h"
#include "Platform/Desktop/Registrations.h"

namespace corvane::testing {

class PrivateDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/cvdesk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root + "/home";
        desk = root + "/desk";
        std::filesystem::create_directories(home);
        savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home.c_str(), 1);
        setenv("CORVANE_DESK", desk.c_str(), 1);
    }

    void TearDown() override {
        for (const pid_t pid : standIns) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const auto& r : Desktop::Registrations::live())
            if (r.pid != getpid()) kill(r.pid, SIGTERM);
        for (int i = 0; i < 200 && !othersGone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& r : Desktop::Registrations::live())
            if (r.pid != getpid()) kill(r.pid, SIGKILL);
        setenv("HOME", savedHome.c_str(), 1);
        unsetenv("CORVANE_DESK");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static bool othersGone() {
        for (const auto& r : Desktop::Registrations::live())
            if (r.pid != getpid()) return false;
        return true;
    }

    // Copies a bundle of the build tree into the home's Applications folder.
    std::string install(const std::string& builtBundle) {
        const std::filesystem::path from(builtBundle);
        const auto to = std::filesystem::path(home) / "Applications" / from.filename();
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        return to.string();
    }

    // Starts a process that runs the program of a bundle made for it (a copy
    // of sleep in root/apps/<name>.app, identifier `bundleId`) and gives the
    // registration the desktop would believe for it, not yet written. With
    // `listener`, the process listens on its registered socket (so that it
    // is the peer a sender sees) and this test accepts on *listener.
    Desktop::Registration standIn(const std::string& bundleId, const std::string& name = "StandIn",
                                  int* listener = nullptr) {
        const std::string bundle = root + "/apps/" + name + ".app";
        const std::string program = bundle + "/Contents/MacOS/stand-in";
        writeFile(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>" +
                      bundleId + "</string><key>CFBundleName</key><string>" + name +
                      "</string><key>CFBundleExecutable</key><string>stand-in</string></dict></plist>\n");
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        const int fd = listener ? socket(AF_UNIX, SOCK_STREAM, 0) : -1;
        int bound[2];
        EXPECT_EQ(pipe(bound), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            char ready = 0;
            close(bound[1]);
            if (fd >= 0 && (read(bound[0], &ready, 1) != 1 || listen(fd, 16) != 0)) _exit(126);
            execl(program.c_str(), "stand-in", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        standIns.push_back(pid);
        close(bound[0]);
        if (fd >= 0) {
            const std::string path = *Desktop::Registrations::socketPath(pid);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.data(), path.size());
            EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            EXPECT_EQ(write(bound[1], "", 1), 1);
            *listener = fd;
        }
        close(bound[1]);
        // Until the exec is done the process still runs this test program.
        char exe[4096] = {};
        for (int i = 0; i < 500; ++i) {
            const ssize_t n =
                readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Desktop::Registration{pid,    *Desktop::Registrations::startTime(pid), bundleId, name,
                                     bundle, *Desktop::Registrations::socketPath(pid)};
    }

    static std::string urlOf(const std::string& folder) { return fileURLText(folder) + "/"; }

    static void writeFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root, home, desk, savedHome;
    std::vector<pid_t> standIns;
};

inline std::string testAppBundle() {
    return std::string(CORVANE_BINARY_DIR) + "/Tools/TestPrograms/Apps/DeskTestApp.app";
}

}  // namespace corvane::testing
