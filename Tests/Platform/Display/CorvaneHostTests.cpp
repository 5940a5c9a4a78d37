// corvane-host as a whole program: the stamped host starting deskhand on X11, with the test as the
// user's X client, and refusing connections that are not the deskhand it started.

#include <fcntl.h>

#include <sstream>

#include "Platform/Display/DeskhandRun.h"

namespace corvane {
namespace {

using namespace testing;

const std::string kCorvaneHost = CORVANE_BINARY_DIR "/Tools/CorvaneHost/corvane-host";

struct HostResult {
    int status = -1;
    std::string out, err;

    // The one reply line.
    Json reply() const { return Json::parse(out, nullptr, false); }
};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

HostResult corvaneHost(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), kCorvaneHost);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const fs::path out = folder / "stdout", err = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    HostResult result;
    if (posix_spawn(&pid, kCorvaneHost.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

TEST_F(DeskhandOnX11, CorvaneHostSavesTheScreenAsAJpeg) {
    client_.window(300, 150, 300, 150, 0xFF0000, "plain", "Plain");
    const fs::path full = folder_ / "screen.jpg";
    const HostResult shot = corvaneHost(folder_, {"screenshot", full.string()});
    ASSERT_EQ(shot.status, 0) << shot.err;
    const Json reply = shot.reply();
    EXPECT_EQ(reply["ok"], true) << shot.out;
    EXPECT_FALSE(reply.contains("jpeg")) << "the picture goes to the file, not the line";
    EXPECT_EQ(reply["path"], full.string());
    EXPECT_EQ(reply["size"], (Json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(reply["screen"], (Json{{"width", 1920}, {"height", 1080}}));
    const std::string jpeg = contents(full);
    const Decoded picture = decode(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 720);
    EXPECT_TRUE(near(picture.at(host(450), host(225)), {255, 0, 0}));

    const fs::path small = folder_ / "small.jpg";
    const HostResult smaller =
        corvaneHost(folder_, {"screenshot", small.string(), "--max-width", "640", "--quality", "0.5"});
    ASSERT_EQ(smaller.status, 0) << smaller.err;
    EXPECT_EQ(smaller.reply()["size"], (Json{{"width", 640}, {"height", 360}}));
    const std::string smallJpeg = contents(small);
    EXPECT_EQ(decode(std::vector<std::uint8_t>(smallJpeg.begin(), smallJpeg.end())).width, 640);
}

TEST_F(DeskhandOnX11, CorvaneHostClicksTypesAndPressesKeysInAWindow) {
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    client_.focus(target);
    const std::vector<std::vector<std::string>> commands = {
        {"click", std::to_string(host(450)), std::to_string(host(390))},
        {"type", "Grüße"},
        {"key", "shift+a"},
    };
    for (const auto& command : commands) {
        const HostResult result = corvaneHost(folder_, command);
        EXPECT_EQ(result.status, 0) << command[0] << ": " << result.out << result.err;
        EXPECT_EQ(result.reply()["ok"], true) << result.out;
        EXPECT_EQ(result.reply()["id"], 1);
    }
    // A combination the input plan refuses: the reply says so and the exit status follows it.
    const HostResult refused = corvaneHost(folder_, {"key", "cmd+shift+q"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.reply()["code"], "refused") << refused.out;

    const std::vector<Heard> heard = client_.collect(1500ms);
    const auto presses = testing::only(heard, ButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(std::pair(presses[0].x, presses[0].y), std::pair(150, 90));
    std::vector<KeySym> typed;
    std::vector<Heard> keys;
    for (const Heard& h : testing::only(heard, KeyPress))
        if (!IsModifierKey(h.keysym)) {
            typed.push_back(h.keysym);
            keys.push_back(h);
        }
    EXPECT_EQ(typed, (std::vector<KeySym>{'G', 'r', 0xFC, 0xDF, 'e', 'A'}));
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(keys.back().state & ShiftMask) << "the combination's modifier is held";
    EXPECT_EQ(testing::only(heard, KeyPress).size(), testing::only(heard, KeyRelease).size());
}

// Stand-ins for deskhand: the real one, started so that the connection is not the started
// process's, or so that it proves itself with another token.
TEST_F(DeskhandOnX11, CorvaneHostRefusesAConnectionThatIsNotItsDeskhand) {
    const Window target = client_.window(300, 300, 600, 300, 0x808080, "target", "Target");
    client_.focus(target);
    struct Case {
        const char* name;
        std::string script;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"grandchild", "#!/bin/sh\n'" + kDeskhand + "' \"$@\"\n", "not the deskhand started here"},
        {"other-token",
         "#!/bin/sh\nexec '" + kDeskhand + "' \"$@\" <<EOF\nffffffffffffffffffffffffffffffff\nEOF\n",
         "not the token"},
    };
    for (const Case& c : cases) {
        const fs::path script = folder_ / c.name;
        std::ofstream(script) << c.script;
        fs::permissions(script, fs::perms::owner_all);
        const HostResult result = corvaneHost(
            folder_,
            {"--deskhand", script.string(), "click", std::to_string(host(450)), std::to_string(host(390))});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
    }
    EXPECT_TRUE(testing::only(client_.collect(500ms), ButtonPress).empty())
        << "a refused session sent a click";
}

TEST(CorvaneHost, AWrongCommandLineExitsTwoWithoutStartingDeskhand) {
    std::string pattern = (fs::temp_directory_path() / "corvane-host-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--deskhand"},
        {"frobnicate"},
        {"click", "1"},
        {"click", "one", "2"},
        {"element", "1", "2", "3"},
        {"screenshot"},
        {"screenshot", "out.jpg", "--quality", "2"},
        {"screenshot", "out.jpg", "--max-width", "0"},
        {"type"},
        {"type", "\xff\xfe"},
        {"state", "now"},
    };
    for (const auto& args : wrong) {
        // A deskhand that cannot run: a wrong command line must fail before it is looked for.
        std::vector<std::string> withMissing = {"--deskhand", "/nonexistent/deskhand"};
        withMissing.insert(withMissing.end(), args.begin(), args.end());
        const HostResult result =
            corvaneHost(folder, args.empty() || args[0] == "--deskhand" ? args : withMissing);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
    const HostResult missing = corvaneHost(folder, {"--deskhand", "/nonexistent/deskhand", "state"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/deskhand"), std::string::npos) << missing.err;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane
