/*
 * Checks that an entry in the session folder counts only while a running process backs what it
 * says. The fixture gives a test its own folder and one started program, app, whose registration
 * is genuine. Tests add altered copies of it or write files by hand, then ask the lookups by list,
 * by process, by bundle and by serial number. Adding accepts entries that are untrue, because the
 * judging happens on reading; what both refuse is a folder open to others. The coding test needs
 * neither folder nor process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "DeskFixture.h"
#include "Platform/Desktop/ProcessLookup.h"
#include "Platform/Desktop/Registrations.h"
#include "Platform/Desktop/SessionFolder.h"

namespace corvane::testing {
namespace {

using Desktop::Registration;
namespace Registrations = Desktop::Registrations;

// A process id that is certainly not running: a child that has been reaped.
pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child stays a zombie and its id still exists, so the wait
    // is what makes the id unused.
    waitpid(pid, nullptr, 0);
    return pid;
}

class RegistrationsTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        app = standIn("com.example.App", "App");
    }
    Registration app;
};

TEST_F(RegistrationsTest, LiveEntriesAreListedAndRemoved) {
    ASSERT_TRUE(Registrations::add(app));
    struct stat st {};
    ASSERT_EQ(stat(desk.c_str(), &st), 0);
    // The folder must be closed to everyone but its owner; a later test shows that 0755 is enough
    // to have it refused.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Registrations::live(), std::vector<Registration>{app});
    EXPECT_EQ(Registrations::of(app.pid), app);
    Registrations::remove(app.pid);
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::of(app.pid));
}

TEST_F(RegistrationsTest, StaleEntriesAreIgnoredAndPruned) {
    Registration dead = app;
    dead.pid = endedProcess();
    // The socket has to match the new id, or the entry could be ignored for its socket and not
    // because the process has ended.
    dead.socket = *Registrations::socketPath(dead.pid);
    Registration reused = app;  // same id, another start: a later process
    reused.started += 1;
    ASSERT_TRUE(Registrations::add(dead));
    ASSERT_TRUE(Registrations::add(reused));
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::of(dead.pid));
    EXPECT_FALSE(Registrations::of(app.pid));
    // The two entries have different process ids and so files of their own, which is why two are
    // removed. Reading them above left both in place.
    EXPECT_EQ(Registrations::prune(), 2);
    EXPECT_TRUE(std::filesystem::is_empty(desk));
}

TEST_F(RegistrationsTest, FilesThatDoNotSpeakForTheirProcessAreIgnored) {
    ASSERT_TRUE(Registrations::add(app));
    // Named after another process, or not a registration at all.
    writeFile(desk + "/app-1.json", Registrations::encode(app));
    // Valid JSON under a matching file name, but the other fields are missing.
    writeFile(desk + "/app-2.json", "{\"pid\": 2}");
    // The content is genuine, but the name holds no process id.
    writeFile(desk + "/app-x.json", Registrations::encode(app));
    // 20000 spaces hold no JSON value at all.
    writeFile(desk + "/app-3.json", std::string(20000, ' '));
    // The one entry left is the genuine one that add wrote; its copies under other names do not
    // count a second time.
    EXPECT_EQ(Registrations::live().size(), 1u);
}

// Anyone who can put a file in the session folder could otherwise send a
// trusted identifier's events to any program.
TEST_F(RegistrationsTest, OnlyAProcessRunningTheBundleItNamesIsBelieved) {
    // A second program that really exists and runs, so the cases that borrow its path or
    // identifier fail because app's process does not run it, not because the bundle is missing.
    const Registration other = standIn("com.example.Other", "Other");
    std::filesystem::create_directory_symlink(app.bundlePath, root + "/apps/Link.app");
    // Copies the genuine registration and alters just what the case is about, so a refusal can be
    // traced to that change.
    auto with = [&](auto change) {
        Registration r = app;
        change(r);
        return r;
    };
    const struct {
        const char* name;
        Registration registration;
        bool counts;
    } cases[] = {
        {"genuine", app, true},
        {"identifier in other letter case", with([](Registration& r) { r.bundleId = "COM.example.app"; }),
         true},
        {"a copy under another identifier", with([](Registration& r) { r.bundleId = "com.corvane.notes"; }),
         false},
        {"a bundle the process does not run", with([&](Registration& r) { r.bundlePath = other.bundlePath; }),
         false},
        {"another bundle's identifier and path", with([&](Registration& r) {
             // These three fields agree with each other and describe a real bundle; the process id
             // still belongs to app, and that alone must be enough to refuse the entry.
             r.bundleId = other.bundleId;
             r.bundlePath = other.bundlePath;
             r.name = other.name;
         }),
         false},
        {"the bundle through a link", with([&](Registration& r) { r.bundlePath = root + "/apps/Link.app"; }),
         false},
        {"another name", with([](Registration& r) { r.name = "Notes"; }), false},
        {"another socket", with([&](Registration& r) { r.socket = desk + "/app-1.sock"; }), false},
        {"a process that runs no bundle", with([](Registration& r) {
             // The test program itself, with its true start time and socket path, so what is left
             // to object to is that it does not run from the bundle.
             r.pid = getpid();
             r.started = *Registrations::startTime(getpid());
             r.socket = *Registrations::socketPath(getpid());
         }),
         false},
    };
    for (const auto& c : cases) {
        // Entries are kept per process and most cases share app's id, so the folder is emptied to
        // keep an earlier case from answering for this one.
        for (const auto& entry : std::filesystem::directory_iterator(desk)) std::filesystem::remove(entry);
        // The write succeeds even for the false entries; they are turned away when read.
        ASSERT_TRUE(Registrations::add(c.registration)) << c.name;
        EXPECT_EQ(Registrations::of(c.registration.pid).has_value(), c.counts) << c.name;
        EXPECT_EQ(Registrations::live().size(), c.counts ? 1u : 0u) << c.name;
        // Looking up by bundle has to apply the same checks as the list, since this is how an
        // identifier is turned into a process.
        EXPECT_EQ(Desktop::ProcessLookup::processOfBundle(c.registration.bundleId).has_value(), c.counts)
            << c.name;
    }
}

TEST_F(RegistrationsTest, AProgramReplacedSinceItStartedIsNotTheBundles) {
    ASSERT_TRUE(Registrations::add(app));
    const std::string program = app.bundlePath + "/Contents/MacOS/stand-in";
    // The running process keeps its deleted file, and the copy below becomes a new file at the
    // same path. Comparing paths alone would still match. Removing first is also needed because
    // copy_file fails on an existing target.
    std::filesystem::remove(program);
    std::filesystem::copy_file("/bin/sleep", program);
    EXPECT_FALSE(Registrations::of(app.pid));
}

TEST_F(RegistrationsTest, AnotherUsersOrAnOpenFolderIsNotTrusted) {
    // Added while the folder is still private, so the empty list below comes from the folder's
    // mode and not from a missing entry.
    ASSERT_TRUE(Registrations::add(app));
    chmod(desk.c_str(), 0755);
    EXPECT_FALSE(Desktop::trustedSessionFolder());
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::add(app));
}

TEST(RegistrationCodingTest, DecodeChecksEveryField) {
    // No such process needs to exist: decoding judges the form of the text, not whether it is
    // true.
    const Registration r{42, 7, "com.example.A", "A", "/Applications/A.app", "/tmp/a.sock"};
    EXPECT_EQ(Registrations::decode(Registrations::encode(r)), r);
    // In order: no text, an array in place of an object, missing fields, a negative process id,
    // and a process id given as a string.
    for (const char* text :
         {"", "[]", "{\"pid\":42}",
          "{\"pid\":-1,\"started\":1,\"bundle_id\":\"a\",\"name\":\"a\","
          "\"bundle_path\":\"a\",\"socket\":\"a\"}",
          "{\"pid\":\"42\",\"started\":1,\"bundle_id\":\"a\",\"name\":\"a\",\"bundle_path\":\"a\","
          "\"socket\":\"a\"}"})
        EXPECT_FALSE(Registrations::decode(text)) << text;
}

TEST_F(RegistrationsTest, SerialNumbersNameOneProcessLaunch) {
    ASSERT_TRUE(Registrations::add(app));
    const auto serial = Desktop::ProcessLookup::serialNumber(app);
    EXPECT_FALSE(serial.high == 0 && serial.low == 2);
    EXPECT_EQ(Desktop::ProcessLookup::processOfSerial(serial.high, serial.low), app.pid);
    // Flipping one bit of the high half must lose the process, so the low half alone is not enough
    // to find it.
    EXPECT_FALSE(Desktop::ProcessLookup::processOfSerial(serial.high ^ 1, serial.low));
    EXPECT_EQ(Desktop::ProcessLookup::processOfBundle("COM.EXAMPLE.app"), app.pid);
    // The identifier comes back in the letter case it was registered with, whatever case was used
    // to ask for the process.
    EXPECT_EQ(Desktop::ProcessLookup::bundleOfProcess(app.pid), "com.example.App");
    EXPECT_FALSE(Desktop::ProcessLookup::bundleOfProcess(endedProcess()));
}

}  // namespace
}  // namespace corvane::testing
