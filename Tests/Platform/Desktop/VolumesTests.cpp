/*
 * Checks how the startup volume's name and the user's home are read from the environment. A
 * missing record or session folder gives the default name, while a record that is empty,
 * unreadable or in a folder open to others gives no name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/TempFolder.h"
#include "Platform/Desktop/Volumes.h"

namespace corvane {
namespace {

// Each test runs as its own process, so changing the environment here is local.
TEST(DesktopVolumes, StartupVolumeName) {
    testing::TempFolder desk;
    setenv("CORVANE_DESK", desk.path().c_str(), 1);
    EXPECT_EQ(Desktop::startupVolumeName(), "Macintosh HD");
    desk.file("startup-volume", "Data Disk\n");
    EXPECT_EQ(Desktop::startupVolumeName(), "Data Disk");
    desk.file("startup-volume", "");
    EXPECT_EQ(Desktop::startupVolumeName(), std::nullopt);
    // The file has to go first, as a folder cannot be created under a name that is taken.
    std::filesystem::remove(desk / "startup-volume");
    desk.folder("startup-volume");
    EXPECT_EQ(Desktop::startupVolumeName(), std::nullopt) << "a record that cannot be read";

    setenv("CORVANE_DESK", (desk / "no such session").c_str(), 1);
    EXPECT_EQ(Desktop::startupVolumeName(), "Macintosh HD");
    const std::string open = desk.folder("open to others");
    // Set explicitly, because the mode of a newly created folder is cut down by the umask.
    chmod(open.c_str(), 0777);
    desk.file("open to others/startup-volume", "Planted\n");
    setenv("CORVANE_DESK", open.c_str(), 1);
    EXPECT_EQ(Desktop::startupVolumeName(), std::nullopt) << "an untrusted session is not read";
}

TEST(DesktopVolumes, UserHome) {
    setenv("HOME", "/Users/ann", 1);
    EXPECT_EQ(Desktop::userHome(), "/Users/ann");
    setenv("HOME", "relative", 1);
    // A relative HOME is not used; whatever replaces it must be an absolute path.
    EXPECT_EQ(Desktop::userHome().front(), '/');
}

}  // namespace
}  // namespace corvane
