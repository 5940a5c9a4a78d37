#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/CodeSigning/PeerProcess.h"
#include "Platform/CodeSigning/Requirement.h"
#include "Platform/CodeSigning/SigningIdentity.h"

extern char** environ;

namespace corvane::CodeSigning {
namespace {

namespace fs = std::filesystem;

const std::string kTool = CORVANE_BINARY_DIR "/Tools/CorvaneCodesign/corvane-codesign";
const std::string kHost = CORVANE_BINARY_DIR "/Tools/TestPrograms/deskhand-test-host";

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "codesigning-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int run(const std::vector<std::string>& arguments) {
    const pid_t pid = spawn(arguments);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<std::byte> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

TEST(SigningIdentity, StampedProgramCarriesItsIdentityAndStillRuns) {
    TemporaryFolder folder;
    const auto program = folder / "true";
    fs::copy_file("/bin/true", program);
    EXPECT_EQ(identityOfFile(program), std::nullopt);

    const SigningIdentity first{"com.example.first", "TEAM1"};
    ASSERT_EQ(stamp(program, first), std::nullopt);
    EXPECT_EQ(identityOfFile(program), first);
    EXPECT_EQ(run({program.string()}), 0);
    EXPECT_EQ(fs::status(program).permissions(), fs::status("/bin/true").permissions());

    // Stamping again replaces the identity rather than adding a second one.
    const SigningIdentity second{"com.example.second", std::nullopt};
    ASSERT_EQ(stamp(program, second), std::nullopt);
    EXPECT_EQ(identityOfFile(program), second);
    EXPECT_EQ(run({program.string()}), 0);
}

TEST(SigningIdentity, StampRefusesWhatIsNotAProgram) {
    TemporaryFolder folder;
    std::ofstream(folder / "text") << "not a program\n";
    EXPECT_EQ(stamp(folder / "text", {"id", "T"}), StampFault::notElf);
    EXPECT_EQ(stamp(folder / "missing", {"id", "T"}), StampFault::unreadable);
}

TEST(SigningIdentity, ToolStampsAndShows) {
    TemporaryFolder folder;
    const auto program = folder / "true";
    fs::copy_file("/bin/true", program);
    EXPECT_EQ(run({kTool, "--show", program.string()}), 1);
    EXPECT_EQ(run({kTool, "--identifier", "com.example.tool", "--team", "TOOLTEAM", program.string()}), 0);
    EXPECT_EQ(identityOfFile(program), (SigningIdentity{"com.example.tool", "TOOLTEAM"}));
    EXPECT_EQ(run({kTool, "--show", program.string()}), 0);
    EXPECT_EQ(run({kTool, "--team", "T", program.string()}), 2);
    std::ofstream(folder / "text") << "text";
    EXPECT_EQ(run({kTool, "--identifier", "x", (folder / "text").string()}), 1);
}

// Replaces the first occurrence of `from` in the image by `to` (same length), keeping the layout.
std::vector<std::byte> patched(std::vector<std::byte> image, std::string_view from, std::string_view to) {
    EXPECT_EQ(from.size(), to.size());
    const auto* begin = reinterpret_cast<const char*>(image.data());
    const std::string_view all(begin, image.size());
    const auto at = all.find(from);
    EXPECT_NE(at, std::string_view::npos);
    if (at != std::string_view::npos) std::memcpy(image.data() + at, to.data(), to.size());
    return image;
}

TEST(SigningIdentity, MalformedImagesCarryNoIdentity) {
    TemporaryFolder folder;
    const auto program = folder / "true";
    fs::copy_file("/bin/true", program);
    ASSERT_EQ(stamp(program, {"com.example.abc", "TEAMX"}), std::nullopt);
    const auto image = bytesOf(program);
    ASSERT_EQ(identityIn(image), (SigningIdentity{"com.example.abc", "TEAMX"}));

    auto truncatedHeader = image;
    truncatedHeader.resize(40);
    auto withoutSections = image;
    withoutSections.resize(image.size() - 64);  // the section table is at the end
    auto tableFarAway = image;
    const std::uint64_t far = 1ull << 60;
    std::memcpy(tableFarAway.data() + 0x28, &far, sizeof far);  // e_shoff

    const struct {
        const char* name;
        std::vector<std::byte> image;
    } cases[] = {
        {"empty", {}},
        {"truncated header", truncatedHeader},
        {"section table cut short", withoutSections},
        {"section table beyond the file", tableFarAway},
        {"payload not JSON", patched(image, R"({"identifier")", R"(["identifier")")},
        {"identifier not text", patched(image, R"("com.example.abc")", R"(12345678901234567)")},
        {"no identifier", patched(image, R"("identifier")", R"("identifiex")")},
        {"team not text", patched(image, R"("TEAMX")", R"(1234567)")},
        {"another owner", patched(image, "Corvane", "Corvano")},
    };
    for (const auto& c : cases) EXPECT_EQ(identityIn(c.image), std::nullopt) << c.name;
}

TEST(Requirement, CompilesTheLanguageWeWriteAndNothingElse) {
    const auto written = compileRequirement(
        R"(anchor apple generic and identifier "com.corvane.desktop" and certificate leaf[subject.OU] = "TEAM1")");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->clauses.size(), 3u);
    EXPECT_TRUE(compileRequirement("identifier com.corvane.desktop"));
    EXPECT_TRUE(compileRequirement(R"(identifier "with \"quote\"")"));

    for (const char* text :
         {"", "anchor apple", "anchor apple generic and", "identifier", R"(identifier "a" or identifier "b")",
          R"((identifier "a"))", R"(identifier "open)", R"(certificate leaf[subject.CN] = "T")",
          R"(! identifier "a")", "anchor apple generic x"})
        EXPECT_FALSE(compileRequirement(text)) << text;
}

TEST(Requirement, EveryClauseMustHold) {
    const auto requirement = compileRequirement(
        R"(anchor apple generic and identifier "host" and certificate leaf[subject.OU] = "T1")");
    ASSERT_TRUE(requirement);
    const struct {
        std::optional<SigningIdentity> identity;
        bool meets;
    } cases[] = {
        {SigningIdentity{"host", "T1"}, true},   {SigningIdentity{"host", "T2"}, false},
        {SigningIdentity{"Host", "T1"}, false},  {SigningIdentity{"host", std::nullopt}, false},
        {SigningIdentity{"other", "T1"}, false}, {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(satisfies(c.identity, *requirement), c.meets)
            << (c.identity ? c.identity->identifier + "/" + c.identity->team.value_or("-") : "unsigned");
    const auto anchorOnly = compileRequirement("anchor apple generic");
    EXPECT_TRUE(satisfies(SigningIdentity{"any", std::nullopt}, *anchorOnly));
    EXPECT_FALSE(satisfies(std::nullopt, *anchorOnly));
}

TEST(PeerProcess, CredentialsOfTheOtherEnd) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto peer = PeerProcess::of(pair[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid(), ::getpid());
    EXPECT_EQ(peer->uid(), ::geteuid());
    // This test program carries no identity, so it meets no requirement.
    EXPECT_EQ(peer->identity(), std::nullopt);
    EXPECT_FALSE(peerMeets(pair[0], "anchor apple generic"));
    ::close(pair[0]);
    ::close(pair[1]);

    const int notSocket = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(PeerProcess::of(notSocket));
    ::close(notSocket);
}

// A stamped copy of the test host listening on a socket in `folder`, run as `uid` when given.
class ListeningPeer {
  public:
    ListeningPeer(const TemporaryFolder& folder, const SigningIdentity& identity,
                  std::optional<uid_t> uid = {}) {
        program_ = folder / "host";
        fs::copy_file(kHost, program_);
        EXPECT_EQ(stamp(program_, identity), std::nullopt);
        socket_ = (folder / "socket").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (uid && ::setresuid(*uid, *uid, *uid) != 0) ::_exit(3);
            ::execl(program_.c_str(), program_.c_str(), "--listen-only", socket_.c_str(), nullptr);
            ::_exit(4);
        }
    }
    ~ListeningPeer() {
        if (fd_ >= 0) ::close(fd_);
        int status;
        ::waitpid(pid_, &status, 0);
    }

    int connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd_;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

  private:
    fs::path program_;
    std::string socket_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

constexpr const char* kHostRequirement =
    R"(anchor apple generic and identifier "com.example.host" and certificate leaf[subject.OU] = "HOSTTEAM")";

TEST(PeerProcess, StampedPeerMeetsOnlyItsOwnRequirement) {
    const struct {
        SigningIdentity identity;
        bool meets;
    } cases[] = {
        {{"com.example.host", "HOSTTEAM"}, true},
        {{"com.example.host", "OTHERTEAM"}, false},
        {{"com.example.other", "HOSTTEAM"}, false},
        {{"com.example.host", std::nullopt}, false},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        ListeningPeer peer(folder, c.identity);
        const int fd = peer.connect();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(peerMeets(fd, kHostRequirement), c.meets)
            << c.identity.identifier << "/" << c.identity.team.value_or("-");
    }
}

TEST(PeerProcess, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another user";
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    ListeningPeer peer(folder, {"com.example.host", "HOSTTEAM"}, 65534);
    const int fd = peer.connect();
    ASSERT_GE(fd, 0);
    const auto process = PeerProcess::of(fd);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->uid(), 65534u);
    EXPECT_EQ(process->identity(), (SigningIdentity{"com.example.host", "HOSTTEAM"}));
    EXPECT_FALSE(peerMeets(fd, kHostRequirement));
}

}  // namespace
}  // namespace corvane::CodeSigning
