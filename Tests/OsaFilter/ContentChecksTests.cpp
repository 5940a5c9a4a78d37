/*
 * Checks two yes-or-no decisions that depend only on what an event contains: whether an address
 * opens a file server, and whether a make event to System Events names a login item, a folder
 * action or a script. Both are called directly, without a gate or a delivery, and keep nothing
 * between calls. Most cases are table rows, and the lambdas fill in the codes or the application
 * that a row does not vary. In both checks, content that is present but cannot be read counts
 * against the event, while content that is absent does not.
 */
#include <gtest/gtest.h>

#include "OsaFilter/Builders.h"
#include "OsaFilter/ServerAddress.h"
#include "OsaFilter/StartItems.h"

namespace corvane {
namespace {

using namespace testing;

TEST(ServerAddress, Texts) {
    struct Row {
        const char* text;
        bool server;
    };
    const Row rows[] = {
        {"afp://nas.local/share", true},
        {"AFP://nas.local/share", true},
        {"  \n\tsmb://server/x", true},
        {"cifs://s", true},
        {"nfs://s", true},
        {"ftp://s", true},
        {"FtPs://s", true},
        {"vnc://host", true},
        {"ssh://host", false},
        {"https://example.com", false},
        {"mailto:ann@example.com", false},
        {"afp", false},
        {"", false},
        {"smb2://s", false},
    };
    for (const Row& row : rows) EXPECT_EQ(ServerAddress::isServer(row.text), row.server) << row.text;
}

TEST(ServerAddress, OpenLocationEvents) {
    // The class and id are passed beside the event and can differ from those inside it, which lets
    // the last two checks vary the codes while the event stays the same.
    const auto opens = [](const Descriptor& event, std::string_view c = "GURL", std::string_view i = "GURL") {
        return ServerAddress::opens(event, fourCC(c), fourCC(i));
    };
    const Descriptor gurl = makeEvent("GURL", "GURL", "com.apple.finder");
    EXPECT_TRUE(opens(with(gurl, "----", Descriptor::text("afp://nas/x"))));
    EXPECT_TRUE(opens(with(gurl, "----", Descriptor::utf8("SMB://nas/x"))));
    EXPECT_FALSE(opens(with(gurl, "----", Descriptor::text("ssh://nas"))));
    EXPECT_FALSE(opens(gurl)) << "no URL at all";
    EXPECT_TRUE(opens(with(gurl, "----", makeList({Descriptor::integer(1), Descriptor::integer(2)}))))
        << "a URL that cannot be read as text";
    // Event codes are compared exactly, unlike the scheme: "gurl" is a different id from "GURL".
    EXPECT_FALSE(opens(with(gurl, "----", Descriptor::text("afp://nas/x")), "GURL", "gurl"));
    EXPECT_FALSE(opens(with(gurl, "----", Descriptor::text("afp://nas/x")), "aevt", "GURL"));
}

TEST(StartItems, MakeEventsToSystemEvents) {
    const auto make = [](Descriptor event, std::optional<std::string_view> app = "com.apple.systemevents") {
        return StartItems::refuses(event, app, fourCC("core"), fourCC("crel"));
    };
    const Descriptor bare = makeEvent("core", "crel", "com.apple.systemevents");
    const Descriptor loginItem = with(bare, "kocl", typeCode("logi"));
    struct Row {
        const char* name;
        Descriptor event;
        bool refused;
    };
    // A kocl class decides by itself when present, and one that is not a proper four-byte code is
    // refused. Without it, the other parameters and the subject are searched for the same classes.
    // The search has a depth limit: a harmless class under 31 lists passes, but under 32 it is
    // refused because the search no longer reaches it.
    const Row rows[] = {
        {"login item", loginItem, true},
        {"folder action", with(bare, "kocl", typeCode("foac")), true},
        {"script", with(bare, "kocl", typeCode("scpt")), true},
        {"folder", with(bare, "kocl", typeCode("cfol")), false},
        {"class as enum", with(bare, "kocl", Descriptor::code(DescType::enumerated, fourCC("logi"))), true},
        {"class of three bytes", with(bare, "kocl", Descriptor(DescType::type, std::string_view("log"))),
         true},
        {"class that is no code", with(bare, "kocl", Descriptor::utf8("a longer text")), true},
        {"no class, nothing else", bare, false},
        {"no class, harmless properties", with(bare, "prdt", makeRecord({{"pnam", Descriptor::utf8("x")}})),
         false},
        {"no class, properties name one",
         with(bare, "prdt", makeRecord({{"pcls", typeCode("foac")}, {"pnam", Descriptor::utf8("x")}})), true},
        {"no class, the place is among login items",
         with(bare, "insh", makeSpecifier("logi", "indx", Descriptor::integer(1))), true},
        {"no class, insertion in a list", with(bare, "insh", makeList({typeCode("logi")})), true},
        {"no class, subject names one", withAttribute(bare, "subj", makeList({typeCode("scpt")})), true},
        {"no class, deep in properties",
         with(bare, "prdt", makeRecord({{"x   ", nestedInLists(typeCode("foac"), 30)}})), true},
        {"no class, harmless at depth 31", with(bare, "prdt", nestedInLists(typeCode("cfol"), 31)), false},
        {"no class, anything at depth 32", with(bare, "prdt", nestedInLists(typeCode("cfol"), 32)), true},
        {"no class, text is not searched", with(bare, "prdt", Descriptor::utf8("logi")), false},
    };
    for (const Row& row : rows) EXPECT_EQ(make(row.event), row.refused) << row.name;

    // The application id is matched in any letter case. A different application, or none known, is
    // not refused, and neither is a set event.
    EXPECT_TRUE(make(loginItem, "COM.APPLE.SYSTEMEVENTS"));
    EXPECT_FALSE(make(loginItem, "com.apple.finder"));
    EXPECT_FALSE(make(loginItem, std::nullopt));
    EXPECT_FALSE(StartItems::refuses(loginItem, "com.apple.systemevents", fourCC("core"), fourCC("setd")));
}

}  // namespace
}  // namespace corvane
