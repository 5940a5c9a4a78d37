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
#include "Platform/CodeSigning/SigningKey.h"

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

const SigningKey& buildKey() {
    static const auto key = SigningKey::load(CORVANE_SIGNING_KEY_FILE);
    if (!key) std::abort();
    return *key;
}

std::span<const std::byte> bytesOfText(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(SigningKey, SignaturesHoldOnlyForTheirMessageAndKey) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    const auto signature = key.sign(bytesOfText("message"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verifySignature(key.publicKey(), bytesOfText("message"), *signature));
    EXPECT_FALSE(verifySignature(key.publicKey(), bytesOfText("messagf"), *signature));
    EXPECT_FALSE(verifySignature(other.publicKey(), bytesOfText("message"), *signature));
    auto flipped = *signature;
    flipped[10] ^= std::byte{1};
    EXPECT_FALSE(verifySignature(key.publicKey(), bytesOfText("message"), flipped));
    EXPECT_FALSE(verifySignature(PublicKey{}, bytesOfText("message"), *signature));

    // The build's key is the one built into the programs.
    EXPECT_EQ(buildKey().publicKey(), builtInPublicKey());
    TemporaryFolder folder;
    std::ofstream(folder / "not-a-key") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_FALSE(SigningKey::load(folder / "not-a-key"));
    EXPECT_FALSE(SigningKey::load(folder / "missing"));
}

TEST(SigningIdentity, CanonicalDigestReadsOnlyTheSignatureAsZeros) {
    // Two chunks' worth, with the window straddling the boundary between the first two.
    std::vector<std::byte> image((1 << 20) * 2 + 100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::byte>(i * 7 + 3);
    const std::uint64_t at = (1 << 20) - 20;
    const auto digest = canonicalDigest(imageOf(image), at);
    ASSERT_TRUE(digest);

    auto zeroed = image;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(at), sizeof(Signature), std::byte{0});
    Sha256 plain;
    plain.update(zeroed);
    EXPECT_EQ(plain.finish(), digest);
    EXPECT_EQ(canonicalDigest(imageOf(zeroed), at), digest);

    for (const std::uint64_t changed : {at - 1, at + sizeof(Signature), std::uint64_t{0}, image.size() - 1}) {
        auto other = image;
        other[changed] ^= std::byte{1};
        EXPECT_NE(canonicalDigest(imageOf(other), at), digest) << changed;
    }
    auto longer = image;
    longer.push_back(std::byte{0});
    EXPECT_NE(canonicalDigest(imageOf(longer), at), digest);
    EXPECT_NE(canonicalDigest(imageOf(image), at + 1), digest);
    // An image that cannot be read whole has no digest.
    EXPECT_FALSE(canonicalDigest({image.size() + 1, imageOf(image).readAt}, at));
}

TEST(SigningIdentity, SignedProgramCarriesItsIdentityAndStillRuns) {
    TemporaryFolder folder;
    const auto program = folder / "true";
    fs::copy_file("/bin/true", program);
    EXPECT_EQ(verifiedIdentityOfFile(program, buildKey().publicKey()), std::nullopt);

    const SigningIdentity first{"com.example.first", "TEAM1"};
    ASSERT_EQ(stamp(program, first, buildKey()), std::nullopt);
    EXPECT_EQ(verifiedIdentityOfFile(program, buildKey().publicKey()), first);
    EXPECT_EQ(verifiedIdentityOfFile(program, SigningKey::generate().publicKey()), std::nullopt);
    EXPECT_EQ(run({program.string()}), 0);
    EXPECT_EQ(fs::status(program).permissions(), fs::status("/bin/true").permissions());

    // Signing again replaces the identity rather than adding a second one.
    const SigningIdentity second{"com.example.second", std::nullopt};
    ASSERT_EQ(stamp(program, second, buildKey()), std::nullopt);
    EXPECT_EQ(verifiedIdentityOfFile(program, buildKey().publicKey()), second);
    EXPECT_EQ(run({program.string()}), 0);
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
    ASSERT_EQ(stamp(program, {"com.example.abc", "TEAMX"}, buildKey()), std::nullopt);
    const auto image = bytesOf(program);
    ASSERT_EQ(verifiedIdentityIn(image, builtInPublicKey()), (SigningIdentity{"com.example.abc", "TEAMX"}));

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
    for (const auto& c : cases) EXPECT_EQ(unverifiedNoteIn(imageOf(c.image)), std::nullopt) << c.name;
}

// Writes `bytes` over the image's own at `offset`.
std::vector<std::byte> overwritten(std::vector<std::byte> image, std::uint64_t offset,
                                   std::span<const std::byte> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return image;
}

TEST(SigningIdentity, OnlyTheProgramTheKeySignedPasses) {
    TemporaryFolder folder;
    const SigningIdentity identity{"com.example.host", "HOSTTEAM"};
    fs::copy_file("/bin/true", folder / "true");
    fs::copy_file("/bin/false", folder / "false");
    ASSERT_EQ(stamp(folder / "true", identity, buildKey()), std::nullopt);
    const auto image = bytesOf(folder / "true");
    const auto note = unverifiedNoteIn(imageOf(image));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->identity, identity);
    const auto& key = builtInPublicKey();
    ASSERT_EQ(verifiedIdentityIn(image, key), identity);

    // The same note, signature and all, on another program: signed first with a key of its own so
    // that it carries the note's layout.
    const auto otherKey = SigningKey::generate();
    ASSERT_EQ(stamp(folder / "false", identity, otherKey), std::nullopt);
    const auto other = bytesOf(folder / "false");
    const auto otherNote = unverifiedNoteIn(imageOf(other));
    ASSERT_TRUE(otherNote);
    const auto copied = overwritten(other, otherNote->signatureAt, std::as_bytes(std::span(note->signature)));
    ASSERT_EQ(unverifiedNoteIn(imageOf(copied))->signature, note->signature);

    auto tampered = image;
    tampered[image.size() / 3] ^= std::byte{0x20};
    auto longer = image;
    longer.push_back(std::byte{0});
    const std::array<std::byte, 64> zeros{};

    const struct {
        const char* name;
        std::vector<std::byte> image;
    } cases[] = {
        {"note copied onto another program", copied},
        {"signed with another key", other},
        {"one byte changed", tampered},
        {"a byte appended", longer},
        {"signature zeroed", overwritten(image, note->signatureAt, zeros)},
        {"identity changed", patched(image, "com.example.host", "com.example.hosu")},
        {"team changed", patched(image, "HOSTTEAM", "HOSTTEAN")},
    };
    for (const auto& c : cases) EXPECT_EQ(verifiedIdentityIn(c.image, key), std::nullopt) << c.name;
}

TEST(SigningIdentity, StampRefusesWhatIsNotAProgram) {
    TemporaryFolder folder;
    std::ofstream(folder / "text") << "not a program\n";
    EXPECT_EQ(stamp(folder / "text", {"id", "T"}, buildKey()), StampFault::notElf);
    EXPECT_EQ(stamp(folder / "missing", {"id", "T"}, buildKey()), StampFault::unreadable);
}

TEST(SigningIdentity, ToolSignsAndShows) {
    TemporaryFolder folder;
    const auto program = folder / "true";
    fs::copy_file("/bin/true", program);
    EXPECT_EQ(run({kTool, "--show", program.string()}), 1);
    EXPECT_EQ(run({kTool, "--identifier", "com.example.tool", "--team", "TOOLTEAM", program.string()}), 0);
    EXPECT_EQ(verifiedIdentityOfFile(program, builtInPublicKey()),
              (SigningIdentity{"com.example.tool", "TOOLTEAM"}));
    EXPECT_EQ(run({kTool, "--show", program.string()}), 0);
    EXPECT_EQ(run({kTool, "--team", "T", program.string()}), 2);
    std::ofstream(folder / "text") << "text";
    EXPECT_EQ(run({kTool, "--identifier", "x", (folder / "text").string()}), 1);

    // Signed with a key given to it, the program shows under that key only.
    const auto keyFile = (folder / "key.pem").string();
    ASSERT_EQ(run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", keyFile}), 0);
    EXPECT_EQ(run({kTool, "--key", keyFile, "--identifier", "com.example.keyed", program.string()}), 0);
    EXPECT_EQ(run({kTool, "--show", program.string()}), 1);
    EXPECT_EQ(run({kTool, "--key", keyFile, "--show", program.string()}), 0);
    EXPECT_EQ(verifiedIdentityOfFile(program, SigningKey::load(keyFile)->publicKey()),
              (SigningIdentity{"com.example.keyed", std::nullopt}));
    EXPECT_EQ(run({kTool, "--key", (folder / "text").string(), "--identifier", "x", program.string()}), 1);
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
    EXPECT_EQ(peer->identity(builtInPublicKey()), std::nullopt);
    EXPECT_FALSE(peerMeets(pair[0], "anchor apple generic", builtInPublicKey()));
    ::close(pair[0]);
    ::close(pair[1]);

    const int notSocket = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(PeerProcess::of(notSocket));
    ::close(notSocket);
}

// A copy of the test host signed by `key`, listening on a socket in `folder`, run as `uid` when
// given.
class ListeningPeer {
  public:
    ListeningPeer(const TemporaryFolder& folder, const SigningIdentity& identity,
                  std::optional<uid_t> uid = {}, const SigningKey& key = buildKey()) {
        program_ = folder / "host";
        fs::copy_file(kHost, program_);
        EXPECT_EQ(stamp(program_, identity, key), std::nullopt);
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

TEST(PeerProcess, SignedPeerMeetsOnlyItsOwnRequirement) {
    const auto otherKey = SigningKey::generate();
    const struct {
        SigningIdentity identity;
        const SigningKey& key;
        bool meets;
    } cases[] = {
        {{"com.example.host", "HOSTTEAM"}, buildKey(), true},
        {{"com.example.host", "OTHERTEAM"}, buildKey(), false},
        {{"com.example.other", "HOSTTEAM"}, buildKey(), false},
        {{"com.example.host", std::nullopt}, buildKey(), false},
        {{"com.example.host", "HOSTTEAM"}, otherKey, false},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        ListeningPeer peer(folder, c.identity, std::nullopt, c.key);
        const int fd = peer.connect();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(peerMeets(fd, kHostRequirement, builtInPublicKey()), c.meets)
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
    EXPECT_EQ(process->identity(builtInPublicKey()), (SigningIdentity{"com.example.host", "HOSTTEAM"}));
    EXPECT_FALSE(peerMeets(fd, kHostRequirement, builtInPublicKey()));
}

}  // namespace
}  // namespace corvane::CodeSigning
