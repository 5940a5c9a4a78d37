#include "Deskhand/HiddenApps.h"

#include "Deskhand/TextCase.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using nlohmann::json;

TEST(HiddenApps, HoldsThePasswordApplicationsOfBothSystemsInAnyLetterCase) {
    // The thirteen Mac applications, Strongbox counted in its seven editions.
    EXPECT_EQ(HiddenApps::bundleIds().size(), 19u);
    EXPECT_EQ(HiddenApps::lowered().size(), 19u);
    for (const std::string& id : HiddenApps::linuxIds()) EXPECT_EQ(id, TextCase::lowered(id));
    for (const char* id :
         {"com.apple.Passwords", "com.apple.passwords", "COM.APPLE.KEYCHAINACCESS",
          "com.markmcguill.strongbox.mac", "com.markmcguill.strongbox", "Com.DashLane.dashlane",
          "ORG.KEEPASSXC.KEEPASSXC", "in.sinew.enpass-desktop", "me.proton.pass.electron", "KeePassXC",
          "org.gnome.seahorse.Application", "org.kde.kwalletmanager5", "org.gnome.World.Secrets", "1Password",
          "Bitwarden", "me.proton.Pass"})
        EXPECT_TRUE(HiddenApps::isHidden(id)) << id;
    for (const char* id : {"com.apple.finder", "com.markmcguill", "com.apple.keychainaccess.helper", "",
                           "com.apple.keychainaccess ", "org.gnome.Nautilus", "keepassxc-proxy"})
        EXPECT_FALSE(HiddenApps::isHidden(id)) << id;
}

TEST(HiddenApps, BlanksTheTextsOfAHiddenOwnerAndKeepsTheRest) {
    json reply = {{"ok", true},
                  {"role", "AXTextField"},
                  {"subrole", "AXSecureTextField"},
                  {"title", "Vault"},
                  {"value", "hunter2"},
                  {"window_title", "Login"},
                  {"bundle_id", "com.apple.keychainaccess"}};
    json guarded = HiddenApps::guarded(reply, {"com.apple.keychainaccess"});
    EXPECT_EQ(guarded["hidden"], true);
    for (const char* key : {"title", "value", "window_title"}) EXPECT_TRUE(guarded[key].is_null()) << key;
    EXPECT_FALSE(guarded.contains("default_button"));  // not added where the reply had none
    EXPECT_EQ(guarded["role"], "AXTextField");
    EXPECT_EQ(guarded["subrole"], "AXSecureTextField");
    EXPECT_EQ(guarded["bundle_id"], "com.apple.keychainaccess");
}

TEST(HiddenApps, AnyHiddenOwnerHidesAndAbsentOwnersDoNot) {
    json reply = {{"ok", true}, {"title", "Passwords"}};
    EXPECT_EQ(HiddenApps::guarded(reply, {std::nullopt, std::nullopt})["hidden"], false);
    EXPECT_EQ(HiddenApps::guarded(reply, {})["hidden"], false);
    EXPECT_EQ(HiddenApps::guarded(reply, {"com.apple.finder"}),
              (json{{"ok", true}, {"title", "Passwords"}, {"hidden", false}}));
    json hidden = HiddenApps::guarded(reply, {std::nullopt, "com.apple.finder", "COM.BITWARDEN.DESKTOP"});
    EXPECT_EQ(hidden["hidden"], true);
    EXPECT_TRUE(hidden["title"].is_null());

    nlohmann::ordered_json ordered = {{"ok", true}, {"title", "x"}};
    auto out = HiddenApps::guarded(ordered, {"com.lastpass.lastpass"});
    EXPECT_EQ(out.dump(), R"({"ok":true,"title":null,"hidden":true})");
}

}  // namespace
}  // namespace corvane
