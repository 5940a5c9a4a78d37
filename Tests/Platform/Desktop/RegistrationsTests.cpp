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

Registration self(const std::string& bundleId = "com.example.Self") {
    return Registration{getpid(),   *Registrations::startTime(getpid()), bundleId, "Self", "/x/Self.app",
                        "/x/s.sock"};
}

// A process id that is certainly not running: a child that has been reaped.
pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class RegistrationsTest : public PrivateDesk {};

TEST_F(RegistrationsTest, LiveEntriesAreListedAndRemoved) {
    ASSERT_TRUE(Registrations::add(self()));
    struct stat st {};
    ASSERT_EQ(stat(desk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Registrations::live(), std::vector<Registration>{self()});
    EXPECT_EQ(Registrations::of(getpid()), self());
    Registrations::remove(getpid());
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::of(getpid()));
}

TEST_F(RegistrationsTest, StaleEntriesAreIgnoredAndPruned) {
    Registration dead = self("com.example.Dead");
    dead.pid = endedProcess();
    Registration reused = self("com.example.Reused");  // same id, another start: a later process
    reused.started += 1;
    ASSERT_TRUE(Registrations::add(dead));
    ASSERT_TRUE(Registrations::add(reused));
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::of(dead.pid));
    EXPECT_FALSE(Registrations::of(getpid()));
    EXPECT_EQ(Registrations::prune(), 2);
    EXPECT_TRUE(std::filesystem::is_empty(desk));
}

TEST_F(RegistrationsTest, FilesThatDoNotSpeakForTheirProcessAreIgnored) {
    ASSERT_TRUE(Registrations::add(self()));
    // Named after another process, or not a registration at all.
    writeFile(desk + "/app-1.json", Registrations::encode(self()));
    writeFile(desk + "/app-2.json", "{\"pid\": 2}");
    writeFile(desk + "/app-x.json", Registrations::encode(self()));
    writeFile(desk + "/app-3.json", std::string(20000, ' '));
    EXPECT_EQ(Registrations::live().size(), 1u);
}

TEST_F(RegistrationsTest, AnotherUsersOrAnOpenFolderIsNotTrusted) {
    ASSERT_TRUE(Registrations::add(self()));
    chmod(desk.c_str(), 0755);
    EXPECT_FALSE(Desktop::trustedSessionFolder());
    EXPECT_TRUE(Registrations::live().empty());
    EXPECT_FALSE(Registrations::add(self()));
}

TEST(RegistrationCodingTest, DecodeChecksEveryField) {
    const Registration r{42, 7, "com.example.A", "A", "/Applications/A.app", "/tmp/a.sock"};
    EXPECT_EQ(Registrations::decode(Registrations::encode(r)), r);
    for (const char* text :
         {"", "[]", "{\"pid\":42}",
          "{\"pid\":-1,\"started\":1,\"bundle_id\":\"a\",\"name\":\"a\","
          "\"bundle_path\":\"a\",\"socket\":\"a\"}",
          "{\"pid\":\"42\",\"started\":1,\"bundle_id\":\"a\",\"name\":\"a\",\"bundle_path\":\"a\","
          "\"socket\":\"a\"}"})
        EXPECT_FALSE(Registrations::decode(text)) << text;
}

TEST_F(RegistrationsTest, SerialNumbersNameOneProcessLaunch) {
    ASSERT_TRUE(Registrations::add(self("com.example.Serial")));
    const auto serial = Desktop::ProcessLookup::serialNumber(self());
    EXPECT_FALSE(serial.high == 0 && serial.low == 2);
    EXPECT_EQ(Desktop::ProcessLookup::processOfSerial(serial.high, serial.low), getpid());
    EXPECT_FALSE(Desktop::ProcessLookup::processOfSerial(serial.high ^ 1, serial.low));
    EXPECT_EQ(Desktop::ProcessLookup::processOfBundle("COM.EXAMPLE.serial"), getpid());
    EXPECT_EQ(Desktop::ProcessLookup::bundleOfProcess(getpid()), "com.example.Serial");
    EXPECT_FALSE(Desktop::ProcessLookup::bundleOfProcess(endedProcess()));
}

}  // namespace
}  // namespace corvane::testing
