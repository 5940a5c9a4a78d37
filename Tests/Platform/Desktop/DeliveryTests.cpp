#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>

#include "AppleEvents/Flatten.h"
#include "DeskFixture.h"
#include "Platform/Desktop/ApplicationNames.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/Delivery.h"
#include "Platform/Desktop/ProcessLookup.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {
namespace {

namespace Delivery = Desktop::Delivery;
namespace Consent = Desktop::AutomationConsent;
constexpr const char* testId = "com.corvane.test.DeskTestApp";
constexpr int32_t waitReply = Delivery::SendMode::waitReply;

Descriptor makeEvent(const char* cls, const char* id, const Descriptor& address, const Descriptor& object) {
    Descriptor event = Descriptor::appleEvent(fourCC(cls), fourCC(id), address);
    event.put(Keyword::directObject, object);
    return event;
}

class DeliveryTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        appURL = urlOf(install(testAppBundle()));
        ASSERT_TRUE(Desktop::systemWorkspace().launchHidden(appURL, std::chrono::seconds(10)));
        auto running = Desktop::systemWorkspace().runningApplications(testId);
        ASSERT_EQ(running.size(), 1u);
        app = running.front();
    }
    std::string appURL;
    Desktop::RunningApplication app;
};

TEST_F(DeliveryTest, WorkspaceListsTheLaunchedApplication) {
    auto& workspace = Desktop::systemWorkspace();
    EXPECT_EQ(workspace.urlForApplication("COM.corvane.test.desktestapp"), appURL);
    EXPECT_FALSE(workspace.urlForApplication("com.example.missing"));
    EXPECT_EQ(app.bundleURL, appURL);
    EXPECT_EQ(app.localizedName, "DeskTestApp");
    EXPECT_EQ(workspace.runningApplication(app.pid), app);
    EXPECT_EQ(workspace.runningApplications(), std::vector{app});
    EXPECT_TRUE(workspace.runningApplications("com.corvane.test.desktestapp").empty());  // exact identifiers
    // Launching again finds the running one.
    EXPECT_TRUE(workspace.launchHidden(appURL, std::chrono::seconds(5)));
    EXPECT_EQ(workspace.runningApplications().size(), 1u);
    EXPECT_FALSE(workspace.launchHidden(urlOf(home + "/Applications/Missing.app"), std::chrono::seconds(1)));
}

class LaunchTest : public PrivateDesk {};

// The application folders are shut to scripts; a link inside a bundle that
// leads to a place a script may write must not reopen them.
TEST_F(LaunchTest, AProgramThatLeadsOutOfItsBundleIsNotStarted) {
    const auto bundle = Desktop::Bundles::read(install(testAppBundle()));
    ASSERT_TRUE(bundle);
    const std::string marker = root + "/ran", outside = root + "/work/program";
    writeFile(outside, "#!/bin/sh\ntouch " + marker + "\n");
    std::filesystem::permissions(outside, std::filesystem::perms::owner_all);
    std::filesystem::remove(bundle->executablePath());
    std::filesystem::create_symlink(outside, bundle->executablePath());
    auto& workspace = Desktop::systemWorkspace();
    EXPECT_FALSE(workspace.launchHidden(urlOf(bundle->path), std::chrono::seconds(2)));
    EXPECT_FALSE(Desktop::ApplicationNames::launch(testId, workspace, std::chrono::seconds(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DeliveryTest, RepliesReachTheSenderByEveryKindOfAddress) {
    const auto serial = Desktop::ProcessLookup::serialNumber(*Desktop::Registrations::of(app.pid));
    const Descriptor addresses[] = {
        Descriptor::bundleId(testId), Descriptor::bundleId("COM.CORVANE.TEST.DESKTESTAPP"),
        Descriptor::processId(app.pid), Descriptor::serialNumber(serial.high, serial.low)};
    for (const auto& address : addresses) {
        Descriptor reply;
        const auto event = makeEvent("test", "echo", address, Descriptor::utf8("hello"));
        ASSERT_EQ(Delivery::send(event, reply, waitReply, -1), AEError::noErr);
        EXPECT_EQ(reply.get(Keyword::directObject).error(), AEError::noErr);
        EXPECT_EQ(textOf(*reply.get(Keyword::directObject)), "hello");
    }
    // Not yet asked: granted and recorded.
    EXPECT_EQ(Consent::recorded(testId), Consent::Decision::granted);
}

TEST_F(DeliveryTest, FailuresGiveThePlatformCodes) {
    Descriptor reply;
    const auto echo = [](const Descriptor& address) {
        return makeEvent("test", "echo", address, Descriptor::integer(1));
    };
    EXPECT_EQ(Delivery::send(echo(Descriptor::bundleId("com.example.none")), reply, waitReply, -1),
              AEError::procNotFound);
    EXPECT_EQ(Delivery::send(echo(Descriptor::processId(getpid())), reply, waitReply, -1),
              AEError::procNotFound);
    EXPECT_EQ(Delivery::send(echo(Descriptor::serialNumber(0, static_cast<uint32_t>(app.pid))), reply,
                             waitReply, -1),
              AEError::procNotFound);
    EXPECT_EQ(Delivery::send(Descriptor::appleEvent(fourCC("test"), fourCC("echo"), Descriptor()), reply,
                             waitReply, -1),
              AEError::procNotFound);

    // Unknown events are the application's error, in the reply.
    ASSERT_EQ(Delivery::send(makeEvent("test", "none", Descriptor::bundleId(testId), Descriptor()), reply,
                             waitReply, -1),
              AEError::noErr);
    EXPECT_EQ(dataAs<int32_t>(*reply.get(Keyword::errorNumber)), AEError::eventNotHandled);

    // A silent application: no reply within half a second.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Delivery::send(makeEvent("test", "mute", Descriptor::bundleId(testId), Descriptor()), reply,
                             waitReply, 30),
              AEError::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(DeliveryTest, NoReplyModeReturnsOnceSent) {
    Descriptor reply;
    EXPECT_EQ(Delivery::send(makeEvent("test", "mute", Descriptor::bundleId(testId), Descriptor()), reply,
                             Delivery::SendMode::noReply, 60),
              AEError::noErr);
    EXPECT_TRUE(reply.isNull());
}

TEST_F(DeliveryTest, DeniedConsentStopsTheEventBeforeTheApplication) {
    ASSERT_TRUE(Consent::record(testId, Consent::Decision::denied));
    Descriptor reply;
    EXPECT_EQ(Delivery::send(makeEvent("aevt", "quit", Descriptor::bundleId(testId), Descriptor()), reply,
                             waitReply, -1),
              AEError::eventNotPermitted);
    EXPECT_TRUE(Desktop::Registrations::of(app.pid));
}

TEST_F(DeliveryTest, QuitRemovesTheRegistration) {
    Descriptor reply;
    ASSERT_EQ(Delivery::send(makeEvent("aevt", "quit", Descriptor::processId(app.pid), Descriptor()), reply,
                             waitReply, -1),
              AEError::noErr);
    for (int i = 0; i < 200 && Desktop::Registrations::startTime(app.pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(desk + "/app-" + std::to_string(app.pid) + ".json"));
    EXPECT_EQ(Delivery::send(makeEvent("test", "echo", Descriptor::bundleId(testId), Descriptor()), reply,
                             waitReply, -1),
              AEError::procNotFound);
}

TEST_F(DeliveryTest, OpenServiceMarksItsDocuments) {
    writeFile(home + "/a.txt", "a");
    auto& workspace = Desktop::systemWorkspace();
    EXPECT_EQ(workspace.openDocuments({fileURLText(home + "/a.txt")}, appURL, std::chrono::seconds(5)),
              AEError::noErr);
    EXPECT_EQ(workspace.openDocuments({fileURLText(home + "/a.txt")}, urlOf(home + "/Applications/Other.app"),
                                      std::chrono::seconds(1)),
              AEError::procNotFound);
    // The same event from a script is not a grant.
    Descriptor reply;
    Descriptor files = Descriptor::list();
    files.append(fileURLFor(home + "/a.txt"));
    ASSERT_EQ(
        Delivery::send(makeEvent("aevt", "odoc", Descriptor::bundleId(testId), files), reply, waitReply, -1),
        AEError::noErr);
    EXPECT_EQ(*reply.get(Keyword::directObject), Descriptor::boolean(false));
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(DeliveryTest, ApplicationsAreFoundByTheNamesScriptsUse) {
    auto& workspace = Desktop::systemWorkspace();
    namespace Names = Desktop::ApplicationNames;
    for (const char* name : {"DeskTestApp", "desktestapp", "DeskTestApp.app"})
        EXPECT_EQ(Names::bundleIdNamed(name, workspace, home), testId) << name;
    EXPECT_FALSE(Names::bundleIdNamed("Nothing", workspace, home));
    EXPECT_TRUE(Names::isRunning("com.corvane.test.desktestapp", workspace));
    EXPECT_TRUE(Names::nameOf("COM.CORVANE.TEST.DESKTESTAPP", workspace, home));
    EXPECT_TRUE(Names::launch(testId, workspace, std::chrono::seconds(5)));
    EXPECT_FALSE(Names::launch("com.example.missing", workspace, std::chrono::seconds(1)));
    Descriptor reply;
    const auto quit = Descriptor::appleEvent(fourCC("aevt"), fourCC("quit"), Descriptor::processId(app.pid));
    ASSERT_EQ(Delivery::send(quit, reply, waitReply, -1), AEError::noErr);
    for (int i = 0; i < 200 && Desktop::Registrations::startTime(app.pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Names::isRunning(testId, workspace));
    // Not running, still found where it is installed.
    EXPECT_EQ(Names::bundleIdNamed("DeskTestApp", workspace, home), testId);
    EXPECT_EQ(Names::nameOf(testId, workspace, home),
              Desktop::Bundles::read(testAppBundle())->localizedName());
    EXPECT_FALSE(Names::nameOf("com.example.missing", workspace, home));
}

}  // namespace
}  // namespace corvane::testing
