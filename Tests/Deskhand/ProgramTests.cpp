// deskhand as a whole program, driven by the stamped test host.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>

#include "Platform/CodeSigning/SigningIdentity.h"
#include "Platform/CodeSigning/SigningKey.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kDeskhand = CORVANE_BINARY_DIR "/Sources/Deskhand/deskhand";
const std::string kHost = CORVANE_BINARY_DIR "/Tools/TestPrograms/deskhand-test-host";
const std::string kToken = "00112233445566778899aabbccddeeff";

struct HostReport {
    bool connected = false;
    std::vector<std::string> lines;
    int exit = -1;
    long inputOffset = -1;
};

class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest() {
        std::string pattern = (fs::temp_directory_path() / "deskhand-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~ProgramTest() override { fs::remove_all(folder_); }

    fs::path file(const std::string& name) const { return folder_ / name; }

    // A copy of `program` in the test's folder, signed with `identity` by `key` (the build's key
    // unless another is given).
    std::string stamped(const std::string& program, const CodeSigning::SigningIdentity& identity,
                        const CodeSigning::SigningKey* key = nullptr, const std::string& suffix = "") {
        const auto copy =
            folder_ / (fs::path(program).filename().string() + "-" + identity.identifier + suffix);
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        static const auto buildKey = CodeSigning::SigningKey::load(CORVANE_SIGNING_KEY_FILE);
        EXPECT_TRUE(buildKey);
        EXPECT_EQ(CodeSigning::stamp(copy, identity, key ? *key : *buildKey), std::nullopt);
        return copy;
    }

    // Runs the host with these steps; deskhand gets `input` on standard input and `arguments`.
    HostReport drive(const std::vector<std::string>& steps, const std::string& input = kToken + "\n",
                     std::optional<std::vector<std::string>> arguments = {}, const std::string& host = kHost,
                     std::optional<std::string> socket = {}) {
        const std::string path = socket.value_or(file("socket").string());
        std::ofstream(file("input"), std::ios::binary) << input;
        std::string command = "'" + host + "' '" + path + "' '" + file("input").string() + "'";
        for (const auto& step : steps) command += " '" + step + "'";
        command += " --";
        for (const auto& arg : arguments.value_or(std::vector<std::string>{kDeskhand, "--socket", path}))
            command += " '" + arg + "'";
        HostReport result;
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return result;
        char buffer[65536];
        while (::fgets(buffer, sizeof buffer, out)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (line == "connected")
                result.connected = true;
            else if (line.rfind("line ", 0) == 0)
                result.lines.push_back(line.substr(5));
            else if (line.rfind("exit ", 0) == 0)
                result.exit = std::stoi(line.substr(5));
            else if (line.rfind("input_offset ", 0) == 0)
                result.inputOffset = std::stol(line.substr(13));
        }
        ::pclose(out);
        return result;
    }

    static Json reply(const HostReport& run, std::int64_t id) {
        for (const auto& line : run.lines) {
            const auto json = Json::parse(line, nullptr, false);
            if (json.is_object() && json.contains("id") && json["id"] == id) return json;
        }
        return nullptr;
    }

  private:
    fs::path folder_;
};

TEST_F(ProgramTest, ServesUntilTheHostCloses) {
    const auto run = drive({"send=garbage\\n", "send={\"id\": 1, \"type\": \"unknown\"}\\n",
                            "send={\"id\": 2, \"type\": \"focused\"}\\n", "expect=3"});
    EXPECT_TRUE(run.connected);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], "{\"token\":\"" + kToken + "\"}");
    EXPECT_EQ(reply(run, 1), (Json{{"ok", false}, {"code", "bad_request"}, {"id", 1}}));
    // Without an accessibility bus nothing is found.
    EXPECT_EQ(reply(run, 2)["role"], nullptr);
    EXPECT_EQ(reply(run, 2)["hidden"], false);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.inputOffset, 33);
}

TEST_F(ProgramTest, LinesAreTheSameHoweverTheyArrive) {
    const auto together = drive(
        {"send={\"id\": 1, \"type\": \"state\"}\\n\\n  \\n{\"id\": 2, \"type\": \"front\"}\\n", "expect=3"});
    ASSERT_EQ(together.lines.size(), 3u);
    EXPECT_EQ(reply(together, 1)["ok"], true);
    EXPECT_EQ(reply(together, 1)["last_real_input_ms"], 0);
    EXPECT_EQ(reply(together, 2)["on_screen"], Json::array());

    const auto split = drive({"send={\"id\": 3, \"ty", "send=pe\": \"sta", "send=te\"}\\n", "expect=2"});
    ASSERT_EQ(split.lines.size(), 2u);
    EXPECT_EQ(reply(split, 3)["ok"], true);
    EXPECT_EQ(split.exit, 0);
}

TEST_F(ProgramTest, ALongLineIsAnsweredLikeAnyOther) {
    const auto run = drive({"send={\"id\": 1, \"type\": \"state\", \"pad\": \"", "pad=2097152",
                            "send=\"}\n{\"id\": 2, \"type\": \"unknown\"}\n", "expect=3"});
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(reply(run, 1)["ok"], true);
    EXPECT_EQ(reply(run, 2), (Json{{"ok", false}, {"code", "bad_request"}, {"id", 2}}));
    EXPECT_EQ(run.exit, 0);
}

TEST_F(ProgramTest, TokenRules) {
    std::string upper = kToken;
    upper[31] = 'F';
    const struct {
        std::string input;
        int exit;
    } cases[] = {
        {kToken + "\nmore\n", 0}, {kToken, 0},           {upper + "\n", 64}, {kToken.substr(1) + "\n", 64},
        {kToken + "0\n", 64},     {kToken + "\r\n", 64}, {"", 64},
    };
    for (const auto& c : cases) {
        const auto run = drive({"expect=1"}, c.input);
        EXPECT_EQ(run.exit, c.exit) << c.input;
        EXPECT_EQ(run.connected, c.exit == 0) << c.input;
        if (c.exit == 0) {
            EXPECT_EQ(run.lines, std::vector<std::string>{"{\"token\":\"" + kToken + "\"}"});
        }
    }
}

TEST_F(ProgramTest, ArgumentsAndSocketPath) {
    for (const auto& arguments :
         {std::vector<std::string>{kDeskhand}, std::vector<std::string>{kDeskhand, "--socket"},
          std::vector<std::string>{kDeskhand, "--socket", file("nowhere").string()}}) {
        const auto run = drive({}, kToken + "\n", arguments);
        EXPECT_EQ(run.exit, 64);
        EXPECT_FALSE(run.connected);
    }
    // The platform's address field holds 103 bytes and a NUL.
    const std::string folder = file("").string();
    const std::string longest = folder + std::string(103 - folder.size(), 's');
    ASSERT_EQ(longest.size(), 103u);
    EXPECT_EQ(drive({"expect=1"}, kToken + "\n", std::vector<std::string>{kDeskhand, "--socket", longest},
                    kHost, longest)
                  .exit,
              0);
    const std::string tooLong = longest + "s";
    const auto refused =
        drive({}, kToken + "\n", std::vector<std::string>{kDeskhand, "--socket", tooLong}, kHost, tooLong);
    EXPECT_EQ(refused.exit, 64);
    EXPECT_FALSE(refused.connected);
}

TEST_F(ProgramTest, HostWithAnotherIdentityIsRefused) {
    for (const CodeSigning::SigningIdentity& identity : {
             CodeSigning::SigningIdentity{CORVANE_DESKTOP_BUNDLE_ID, "OTHERTEAM"},
             CodeSigning::SigningIdentity{"com.example.impostor", CORVANE_DESKTOP_TEAM_ID},
             CodeSigning::SigningIdentity{CORVANE_DESKTOP_BUNDLE_ID, std::nullopt},
         }) {
        const auto run =
            drive({"send={\"id\": 1, \"type\": \"state\"}\\n"}, kToken + "\n", {}, stamped(kHost, identity));
        EXPECT_TRUE(run.connected) << identity.identifier;
        EXPECT_TRUE(run.lines.empty()) << identity.identifier;
        EXPECT_EQ(run.exit, 64) << identity.identifier;
    }
}

// Writes `bytes` over a program's own at `offset`, in place.
void overwrite(const std::string& program, std::uint64_t offset, std::span<const std::byte> bytes) {
    std::fstream file(program, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << program;
}

std::optional<CodeSigning::SignedNote> noteOf(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CodeSigning::unverifiedNoteIn(CodeSigning::imageOf(std::as_bytes(std::span(chars))));
}

TEST_F(ProgramTest, HostWhoseSignatureDoesNotHoldIsRefused) {
    const CodeSigning::SigningIdentity identity{CORVANE_DESKTOP_BUNDLE_ID, CORVANE_DESKTOP_TEAM_ID};
    const auto genuine = stamped(kHost, identity);
    const auto genuineNote = noteOf(genuine);
    ASSERT_TRUE(genuineNote);
    const auto genuineSignature = std::as_bytes(std::span(genuineNote->signature));

    // The genuine note (identity and signature) on another program: the host with an identity of
    // its own signed before, so its bytes differ, then given the note with a key of the impostor's.
    const auto otherKey = CodeSigning::SigningKey::generate();
    const auto impostor = stamped(stamped(kHost, {"com.example.impostor", std::nullopt}, &otherKey), identity,
                                  &otherKey, "-copied");
    const auto impostorNote = noteOf(impostor);
    ASSERT_TRUE(impostorNote);
    overwrite(impostor, impostorNote->signatureAt, genuineSignature);

    const auto otherKeyHost = stamped(kHost, identity, &otherKey, "-other-key");

    // One byte of the tool chain's comment changed: the program runs as before.
    const auto tampered = stamped(kHost, identity, nullptr, "-tampered");
    {
        std::ifstream in(tampered, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = bytes.find("GCC: (");
        ASSERT_NE(at, std::string::npos);
        const std::byte changed[] = {std::byte{'g'}};
        overwrite(tampered, at, changed);
    }

    const auto unsigned_ = stamped(kHost, identity, nullptr, "-unsigned");
    const std::array<std::byte, 64> zeros{};
    overwrite(unsigned_, noteOf(unsigned_)->signatureAt, zeros);

    const struct {
        const char* name;
        std::string host;
        int exit;
    } cases[] = {
        {"genuine", genuine, 0},    {"copied note", impostor, 64}, {"another key", otherKeyHost, 64},
        {"tampered", tampered, 64}, {"unsigned", unsigned_, 64},
    };
    for (const auto& c : cases) {
        const auto run =
            drive({"send={\"id\": 1, \"type\": \"state\"}\\n", "expect=2"}, kToken + "\n", {}, c.host);
        EXPECT_TRUE(run.connected) << c.name;
        EXPECT_EQ(run.exit, c.exit) << c.name;
        EXPECT_EQ(run.lines.size(), c.exit == 0 ? 2u : 0u) << c.name;
    }
}

TEST_F(ProgramTest, HelperWithoutTeamOrOfAnotherTeamNeverServes) {
    const auto path = file("socket").string();
    // Without a team there is no requirement, so no connection at all.
    const auto teamless = stamped(kDeskhand, {CORVANE_DESKTOP_BUNDLE_ID ".deskhand", std::nullopt});
    const auto noTeam = drive({}, kToken + "\n", std::vector<std::string>{teamless, "--socket", path});
    EXPECT_EQ(noTeam.exit, 64);
    EXPECT_FALSE(noTeam.connected);
    // A helper of another team requires a host of that team.
    const auto other = stamped(kDeskhand, {CORVANE_DESKTOP_BUNDLE_ID ".deskhand", "OTHERTEAM"});
    const auto otherTeam = drive({}, kToken + "\n", std::vector<std::string>{other, "--socket", path});
    EXPECT_EQ(otherTeam.exit, 64);
    EXPECT_TRUE(otherTeam.lines.empty());
    // A helper whose own signature is not the team's has no team either.
    const auto otherKey = CodeSigning::SigningKey::generate();
    const auto foreign = stamped(kDeskhand, {CORVANE_DESKTOP_BUNDLE_ID ".deskhand", CORVANE_DESKTOP_TEAM_ID},
                                 &otherKey, "-other-key");
    const auto foreignKey = drive({}, kToken + "\n", std::vector<std::string>{foreign, "--socket", path});
    EXPECT_EQ(foreignKey.exit, 64);
    EXPECT_FALSE(foreignKey.connected);
}

}  // namespace
}  // namespace corvane
