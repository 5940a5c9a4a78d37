#pragma once

// deskhand as a whole program on X11, driven by the stamped test host, with the test as the user's
// X client: the run of one session and the fixture the whole-program tests share.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/Display/AccessibilityBus.h"
#include "Platform/Display/DecodedPicture.h"
#include "Platform/Display/XClient.h"

extern char** environ;

namespace corvane::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kDeskhand = CORVANE_BINARY_DIR "/Sources/Deskhand/deskhand";
inline const std::string kHost = CORVANE_BINARY_DIR "/Tools/TestPrograms/deskhand-test-host";
inline const std::string kToken = "00112233445566778899aabbccddeeff";

// The host's picture width starts at 1280 on this 1920-wide screen: host points are 2/3 of screen
// points.
constexpr double kHostPerScreen = 1280.0 / 1920.0;
inline int host(int screen) {
    return static_cast<int>(screen * kHostPerScreen);
}

inline std::vector<std::uint8_t> base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned int>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// One run of deskhand under the test host; the host's report is read as it comes, so the test can
// act while deskhand serves.
class HostRun {
  public:
    HostRun(const fs::path& folder, const std::vector<std::string>& steps) {
        const fs::path input = folder / "input";
        std::ofstream(input) << kToken << "\n";
        const std::string socket = (folder / "socket").string();
        std::vector<std::string> args = {kHost, socket, input.string()};
        args.insert(args.end(), steps.begin(), steps.end());
        args.insert(args.end(), {"--", kDeskhand, "--socket", socket});
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&pid_, kHost.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~HostRun() { finish(); }

    // Waits until the host has reported `count` lines from deskhand (the token line included).
    const std::vector<std::string>& lines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines_.size() < count && std::chrono::steady_clock::now() < deadline && read()) {
        }
        return lines_;
    }

    // Reads the report to its end and the host's exit.
    const std::vector<std::string>& finish() {
        if (pid_ > 0) {
            while (read()) {
            }
            ::close(out_);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        return lines_;
    }

    // The reply with this id, or null.
    Json reply(int id) const {
        for (const auto& line : lines_) {
            Json json = Json::parse(line, nullptr, false);
            if (json.is_object() && json.value("id", -1) == id) return json;
        }
        return nullptr;
    }

    std::vector<Json> notices() const {
        std::vector<Json> out;
        for (const auto& line : lines_) {
            Json json = Json::parse(line, nullptr, false);
            if (json.is_object() && json.value("event", "") == "real_input") out.push_back(json);
        }
        return out;
    }

    bool exitedCleanly() const { return exit_ == "exit 0"; }

  private:
    bool read() {
        char buffer[65536];
        const ssize_t count = ::read(out_, buffer, sizeof buffer);
        if (count <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, at);
            pending_.erase(0, at + 1);
            if (line.rfind("line ", 0) == 0) lines_.push_back(line.substr(5));
            if (line.rfind("exit ", 0) == 0 || line.rfind("signal ", 0) == 0) exit_ = line;
        }
        return true;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::string exit_;
};

// A send step for the host, which decodes backslash escapes itself.
inline std::string send(const Json& request) {
    std::string step = "send=";
    for (char c : request.dump()) {
        if (c == '\\') step.push_back('\\');
        step.push_back(c);
    }
    return step + "\\n";
}

class DeskhandOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::haveDisplay()) << "needs an X display (scripts/with-display)";
        ASSERT_TRUE(fs::exists(kDeskhand)) << kDeskhand;
        std::string pattern = (fs::temp_directory_path() / "deskhand-x11-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ASSERT_TRUE(client_);
        // Input is only sent while the accessibility bus answers.
        ASSERT_EQ(bus_.start(), "");
    }
    void TearDown() override {
        bus_.stop();
        client_.destroyAll();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    XClient client_;
    AccessibilityBus bus_;
};

}  // namespace corvane::testing
