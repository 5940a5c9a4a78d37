// The window list's readings: every identifier form a window or its process carries, text repaired to
// UTF-8, desktop windows told apart; and, with deskhand as a whole program, what they mean for the
// picture and for "front".

#include <X11/Xatom.h>
#include <signal.h>

#include "Deskhand/HiddenApps.h"
#include "Platform/Display/DeskhandRun.h"
#include "Platform/Display/WindowList.h"

namespace corvane {
namespace {

using namespace testing;
using namespace std::string_literals;

TEST(WindowIdentity, EveryFormIsKeptLowerCasedOnce) {
    X11::WindowNames names;
    names.gtkApplicationId = "org.gnome.World.Secrets";
    names.desktopFiles = {"/var/lib/snapd/desktop/applications/keepassxc_keepassxc.desktop",
                          "com.bitwarden.desktop"};
    names.wmClassInstance = "secrets";
    names.wmClassClass = "Secrets";
    names.processIds = {"me.proton.pass", "org.gnome.world.secrets"};
    EXPECT_EQ(X11::identifierForms(names),
              (std::vector<std::string>{"org.gnome.world.secrets", "keepassxc_keepassxc",
                                        "keepassxc_keepassxc.desktop", "keepassxc", "com.bitwarden",
                                        "com.bitwarden.desktop", "secrets", "me.proton.pass"}));
    EXPECT_TRUE(X11::identifierForms({}).empty());
    X11::WindowNames empty;
    empty.wmClassInstance = "";
    empty.desktopFiles = {"", "/", "_x.desktop"};
    EXPECT_EQ(X11::identifierForms(empty), (std::vector<std::string>{"_x", "_x.desktop"}));
}

TEST(WindowIdentity, FlatpakAndSnapFromTheProcessFiles) {
    struct Row {
        std::string info, cgroup, environment;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"[Application]\nname=org.keepassxc.KeePassXC\nruntime=x\n", "", "", {"org.keepassxc.keepassxc"}},
        {"[Instance]\nname=not-this\n[Application]\nname=a.b.C", "", "", {"a.b.c"}},
        {"",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-flatpak-com.bitwarden.desktop-4242.scope\n",
         "",
         {"com.bitwarden.desktop"}},
        {"",
         "0::/user.slice/user@1000.service/app.slice/snap.bitwarden.bitwarden-1f2e.scope\n",
         "",
         {"bitwarden"}},
        {"",
         "",
         "HOME=/home/u\0SNAP_NAME=enpass\0SNAP_INSTANCE_NAME=enpass_work\0"s,
         {"enpass", "enpass_work"}},
        {"", "", "FLATPAK_ID=me.proton.Pass\0"s, {"me.proton.pass"}},
        // Look-alikes name nothing.
        {"name=x\n", "0::/app-flatpak-.scope\n0::/snapd.service\n", "XFLATPAK_ID=y\0SNAP_NAME=\0"s, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(X11::processIdentifiers(row.info, row.cgroup, row.environment), row.expected) << row.cgroup;
}

TEST(WindowIdentity, HiddenWhicheverFormIsListed) {
    struct Row {
        std::vector<std::string> forms;
        std::optional<std::string> hidden;
    };
    const std::vector<Row> rows = {
        {{"org.keepassxc.keepassxc"}, "org.keepassxc.keepassxc"},  // GTK or Flatpak id
        {{"xterm", "keepassxc"}, "keepassxc"},                     // WM_CLASS instance, Snap name
        {{"main", "1password"}, "1password"},                      // WM_CLASS class
        {{"org.gnome.seahorse.application"}, "org.gnome.seahorse.application"},
        {{"org.kde.kwalletmanager5"}, "org.kde.kwalletmanager5"},
        {{"com.bitwarden", "com.bitwarden.desktop"}, "com.bitwarden.desktop"},
        {{"com.markmcguill.strongbox.graphene"}, "com.markmcguill.strongbox.graphene"},
        {{"org.gnome.world.secrets"}, "org.gnome.world.secrets"},
        {{"xterm", "org.gnome.terminal", "firefox"}, std::nullopt},
        {{"keepassxc-browser", "bitwarden-cli"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(HiddenApps::hiddenAmong(row.forms), row.hidden) << ::testing::PrintToString(row.forms);
}

TEST(WindowText, RepairedToUtf8) {
    EXPECT_EQ(X11::latin1ToUtf8("Caf\xe9 cr\xe8me"), "Café crème");
    EXPECT_EQ(X11::latin1ToUtf8("plain"), "plain");
    EXPECT_EQ(X11::repairedUtf8("Café"), "Café");
    EXPECT_EQ(X11::repairedUtf8("a\xff"
                                "b"),
              "a\uFFFDb");
    EXPECT_EQ(X11::repairedUtf8("cut \xe2\x82"), "cut \uFFFD");
    EXPECT_EQ(X11::repairedUtf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a UTF-16 surrogate in UTF-8
    EXPECT_EQ(X11::repairedUtf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong "/"
    EXPECT_EQ(X11::repairedUtf8(""), "");
}

// A process that stands for a packaged application: its environment says what Flatpak or Snap would.
class Packaged {
  public:
    explicit Packaged(const std::string& variable) {
        std::string entry = variable;
        char* env[] = {entry.data(), nullptr};
        char sleep[] = "/bin/sleep", seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, sleep, nullptr, nullptr, argv, env), 0);
    }
    ~Packaged() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

class WindowsOnX11 : public DeskhandOnX11 {
  protected:
    void text(Window window, const char* name, Atom type, const std::string& value) {
        XChangeProperty(client_.display(), window, XInternAtom(client_.display(), name, False), type, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
    }
    void utf8(Window window, const char* name, const std::string& value) {
        text(window, name, XInternAtom(client_.display(), "UTF8_STRING", False), value);
    }
    void cardinal(Window window, const char* name, long value) {
        XChangeProperty(client_.display(), window, XInternAtom(client_.display(), name, False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
};

TEST_F(WindowsOnX11, EveryIdentifierFormOfAHiddenAppIsLeftOutAndWhatLiesBeneathShows) {
    Packaged flatpak("FLATPAK_ID=com.bitwarden.desktop");
    Packaged snap("SNAP_NAME=keepassxc");
    client_.window(100, 100, 1700, 300, 0x0000FF, "beneath", "Beneath");
    // One window per form, each carrying that form alone and otherwise names of no hidden app.
    std::vector<Window> hidden;
    const auto next = [&](const std::string& instance, const std::string& klass) {
        const int x = 150 + static_cast<int>(hidden.size()) * 200;
        hidden.push_back(client_.window(x, 150, 150, 100, 0x00FF00, instance, klass));
        return hidden.back();
    };
    utf8(next("app1", "App1"), "_GTK_APPLICATION_ID", "org.gnome.World.Secrets");
    utf8(next("app2", "App2"), "_KDE_NET_WM_DESKTOP_FILE", "org.kde.kwalletmanager5");
    utf8(next("app3", "App3"), "_BAMF_DESKTOP_FILE",
         "/usr/share/applications/org.gnome.seahorse.Application.desktop");
    next("keepassxc", "Generic");
    next("main", "1Password");
    cardinal(next("app6", "App6"), "_NET_WM_PID", flatpak.pid());
    cardinal(next("app7", "App7"), "_NET_WM_PID", snap.pid());
    // A window of no name at all, of the same process as a hidden one.
    cardinal(next("", ""), "_NET_WM_PID", snap.pid());
    client_.window(1800, 500, 100, 100, 0xFF0000, "plain", "Plain");
    XSync(client_.display(), False);

    HostRun run(folder_,
                {send({{"id", 1}, {"type", "capture"}, {"max_width", 1920}, {"quality", 0.9}}), "expect=2"});
    run.finish();
    const Json reply = run.reply(1);
    ASSERT_EQ(reply["ok"], true) << reply;
    const Decoded picture = decode(base64(reply["jpeg"]));
    ASSERT_EQ(picture.width, 1920);
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        const int x = 150 + static_cast<int>(i) * 200 + 75;
        EXPECT_TRUE(near(picture.at(x, 200), {0, 0, 255}))
            << "window " << i << " shows instead of what lies beneath";
    }
    EXPECT_TRUE(near(picture.at(1850, 550), {255, 0, 0}));
    EXPECT_TRUE(run.exitedCleanly());
}

TEST_F(WindowsOnX11, ALatin1TitleComesBackAsUtf8AndTheDesktopIsNoApplication) {
    const Window desktop = client_.window(0, 0, 1920, 1080, 0x00FFFF, "desktop_window", "Desktop-icons");
    const Atom type = XInternAtom(client_.display(), "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(client_.display(), desktop, XInternAtom(client_.display(), "_NET_WM_WINDOW_TYPE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    const Window titled = client_.window(300, 300, 400, 200, 0xFF0000, "latin", "Latin");
    text(titled, "WM_NAME", XA_STRING, "Caf\xe9 cr\xe8me");
    client_.focus(titled);

    HostRun run(folder_, {send({{"id", 1}, {"type", "front"}}), "expect=2",
                          send({{"id", 2}, {"type", "capture"}, {"max_width", 1920}}), "expect=3"});
    run.finish();
    const Json front = run.reply(1);
    ASSERT_EQ(front["ok"], true) << front;
    EXPECT_EQ(front["bundle_id"], "latin");
    EXPECT_EQ(front["window_title"], "Café crème");
    EXPECT_EQ(front["on_screen"], (Json{"latin"}));
    // Left out of what the reader lists, the desktop still shows in the picture.
    const Json capture = run.reply(2);
    ASSERT_EQ(capture["ok"], true) << capture;
    EXPECT_TRUE(near(decode(base64(capture["jpeg"])).at(1000, 800), {0, 255, 255}));
    EXPECT_TRUE(run.exitedCleanly());
}

}  // namespace
}  // namespace corvane
