/*
 * Checks when RefusalDecision refuses an Apple event, first for the default policy alone and then
 * for policy and content together. The policy is a callback asked about target, class and id; an
 * event it lets through is then judged by what it carries, such as the files to open, the kind of
 * object to make or the URL. The second test passes a policy of its own that counts its calls,
 * which shows that order.
 */
#include <gtest/gtest.h>

#include "OsaFilter/Builders.h"
#include "OsaFilter/RefusalDecision.h"
#include "Platform/Desktop/TempFolder.h"

namespace corvane {
namespace {

using namespace testing;

TEST(RefusalDecision, DefaultPolicy) {
    const auto policy = [](const EventTarget& target, std::string_view c, std::string_view i) {
        return RefusalDecision::defaultPolicy(target, fourCC(c), fourCC(i));
    };
    // The own process may show a dialog or be told to open a file, but not run a command or open a
    // URL. With an unknown target even core/getd is refused, which the Finder row allows.
    const auto own = EventTarget::thisProcess();
    EXPECT_FALSE(policy(own, "syso", "dlog"));
    EXPECT_FALSE(policy(own, "aevt", "odoc"));
    EXPECT_TRUE(policy(own, "syso", "exec"));
    EXPECT_TRUE(policy(own, "GURL", "GURL"));
    EXPECT_TRUE(policy(EventTarget::unknown(), "core", "getd"));
    EXPECT_TRUE(policy(EventTarget::app("com.apple.SystemEvents"), "prcs", "kprs"));
    EXPECT_FALSE(policy(EventTarget::app("com.apple.finder"), "core", "getd"));
}

// Records which tests ran, to show the order and the short-circuit.
TEST(RefusalDecision, OrderAndShortCircuit) {
    TempFolder dir;
    dir.file("report.pdf");
    int policyCalls = 0;
    bool policyAnswer = false;
    // Captures by reference, so changing policyAnswer or resetting policyCalls later takes effect
    // without building a new policy.
    const RefusalDecision::Policy policy = [&](const EventTarget&, OSType, OSType) {
        ++policyCalls;
        return policyAnswer;
    };
    const auto refuses = [&](const Descriptor& event, const EventTarget& target) {
        // Class and id are read from the event so that they agree with it. They are used
        // unchecked, so an event passed in here needs both.
        const auto c = code(event, Keyword::eventClass), i = code(event, Keyword::eventId);
        return RefusalDecision::refuses(event, policy, target, target.bundleIdView(), *c, *i);
    };
    const auto finder = EventTarget::app("com.apple.finder");
    const auto systemEvents = EventTarget::app("com.apple.systemevents");

    const Descriptor goodOpen = with(makeEvent("aevt", "odoc"), "----", makeFileList({dir / "report.pdf"}));
    const Descriptor emptyOpen = with(makeEvent("aevt", "odoc"), "----", Descriptor::list());
    EXPECT_FALSE(refuses(goodOpen, finder));
    EXPECT_TRUE(refuses(emptyOpen, finder));
    // Both events got past the policy, so the refusal of the second one comes from its empty file
    // list.
    EXPECT_EQ(policyCalls, 2);

    const Descriptor loginItem =
        with(makeEvent("core", "crel", "com.apple.systemevents"), "kocl", typeCode("logi"));
    EXPECT_TRUE(refuses(loginItem, systemEvents));
    EXPECT_FALSE(refuses(makeEvent("core", "crel", "com.apple.systemevents"), systemEvents));
    // A class of two bytes cannot be a four-byte code and is refused, whereas the event above,
    // with no class at all, passes.
    EXPECT_TRUE(refuses(with(makeEvent("core", "crel", "com.apple.systemevents"), "kocl",
                             Descriptor(DescType::type, std::string_view("lo"))),
                        systemEvents));

    const Descriptor server =
        with(makeEvent("GURL", "GURL", "com.apple.safari"), "----", Descriptor::text("afp://x"));
    EXPECT_TRUE(refuses(server, EventTarget::app("com.apple.safari")));
    EXPECT_FALSE(
        refuses(with(server, "----", Descriptor::text("https://x")), EventTarget::app("com.apple.safari")));

    // The policy refuses first; the content checks are never asked.
    policyAnswer = true;
    policyCalls = 0;
    // The same event passed above, so this refusal is the policy's alone.
    EXPECT_TRUE(refuses(goodOpen, finder));
    EXPECT_EQ(policyCalls, 1);

    EXPECT_TRUE(RefusalDecision::refuses(goodOpen, RefusalDecision::Policy(), finder, "com.apple.finder",
                                         fourCC("aevt"), fourCC("odoc")))
        << "no policy at all refuses";
}

TEST(RefusalDecision, UnknownTargetsAreRefusedBeforeTheContentChecks) {
    // No target and no bundle id are known, and the default policy refuses even core/getd then, so
    // the empty list is not needed for the refusal.
    const Descriptor open = with(makeEvent("aevt", "odoc"), "----", Descriptor::list());
    EXPECT_TRUE(RefusalDecision::refuses(open, RefusalDecision::defaultPolicy, EventTarget::unknown(),
                                         std::nullopt, fourCC("core"), fourCC("getd")));
}

}  // namespace
}  // namespace corvane
