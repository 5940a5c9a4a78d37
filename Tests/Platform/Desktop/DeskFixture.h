#pragma once
// A private desktop for a test: a temporary home and session folder in the
// environment of this process (and of every application it launches), and
// every application still running at the end is ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

    static std::string urlOf(const std::string& folder) { return fileURLText(folder) + "/"; }

    static void writeFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root, home, desk, savedHome;
};

inline std::string testAppBundle() {
    return std::string(CORVANE_BINARY_DIR) + "/Tools/TestPrograms/Apps/DeskTestApp.app";
}

}  // namespace corvane::testing
