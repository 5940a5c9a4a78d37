#include "Deskhand/RealInput.h"

#include <gtest/gtest.h>

#include "Deskhand/FakesRealInput.h"
#include "Deskhand/SyntheticEvent.h"

namespace corvane {
namespace {

using testing::FakeTapBackend;

constexpr std::int64_t t0 = 1'700'000'000'000;

TEST(RealInputTracker, NoticesAtMostEvery250Milliseconds) {
    RealInputTracker tracker;
    struct Row {
        std::int64_t at;
        bool key;
        bool notice;
    };
    const Row rows[] = {
        {t0, true, true},                                   // the first real input
        {t0 + 100, true, false},                            // 100 ms later: the user is still at it
        {t0 + 249, false, false},                           // just short of the gap
        {t0 + 300, true, true},                             // 300 ms after the first notice
        {t0 + 549, false, false}, {t0 + 550, false, true},  // exactly the gap
    };
    for (const Row& row : rows) EXPECT_EQ(tracker.observe(0, row.at, row.key), row.notice) << row.at - t0;
    EXPECT_EQ(tracker.times().last, t0 + 550);
    EXPECT_EQ(tracker.times().lastKey, t0 + 300);
}

TEST(RealInputTracker, TheHelpersOwnEventsChangeNothing) {
    RealInputTracker tracker;
    EXPECT_FALSE(tracker.observe(syntheticEventMarker, t0, true));
    EXPECT_EQ(tracker.times().last, 0);
    EXPECT_FALSE(tracker.times().lastKey);
    EXPECT_TRUE(tracker.observe(syntheticEventMarker + 1, t0, false));
    EXPECT_EQ(tracker.times().last, t0);
    EXPECT_FALSE(tracker.times().lastKey);  // not a key press
}

TEST(RealInputTap, InstallsOnTheMainThreadAndRetriesUntilPermitted) {
    RealInputTracker tracker;
    FakeTapBackend backend;
    backend.permitted = false;
    RealInputTap tap(tracker, nullptr, backend);

    tap.ensure();
    EXPECT_EQ(backend.created, 0);  // only scheduled
    backend.runMain();
    EXPECT_EQ(backend.created, 0);
    EXPECT_FALSE(tracker.times().lastKey);

    backend.permitted = true;
    tap.ensure();
    backend.runMain();
    EXPECT_EQ(backend.created, 1);
    EXPECT_EQ(backend.mask, (1ull << 10) | (1ull << 12) | (1ull << 1) | (1ull << 3) | (1ull << 25) |
                                (1ull << 5) | (1ull << 6) | (1ull << 7) | (1ull << 22));
    // The installation counts as the last key press, so "state" does not report a user long idle.
    EXPECT_EQ(tracker.times().lastKey, backend.now);
    EXPECT_EQ(tracker.times().last, 0);

    tap.ensure();
    backend.runMain();
    EXPECT_EQ(backend.created, 1);
}

TEST(RealInputTap, InstallingNeverMovesTheLastKeyBack) {
    RealInputTracker tracker;
    tracker.observe(0, t0 + 5000, true);
    FakeTapBackend backend;
    backend.now = t0;
    RealInputTap tap(tracker, nullptr, backend);
    tap.install();
    EXPECT_EQ(tracker.times().lastKey, t0 + 5000);
}

TEST(RealInputTap, HeardEventsNoticeTheHostAndReEnableTheTap) {
    RealInputTracker tracker;
    FakeTapBackend backend;
    int notices = 0;
    RealInputTap tap(
        tracker, [&] { ++notices; }, backend);
    tap.install();
    ASSERT_TRUE(backend.listener);

    backend.now = t0 + 10'000;
    backend.listener(5, syntheticEventMarker);  // our own move
    EXPECT_EQ(notices, 0);
    backend.listener(RealInputTap::tapDisabledByTimeout, 0);
    backend.listener(RealInputTap::tapDisabledByUserInput, 0);
    EXPECT_EQ(backend.enabled, 2);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(tracker.times().last, 0);

    backend.listener(12, 0);  // a modifier alone: input, not a key press
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(tracker.times().last, t0 + 10'000);
    EXPECT_EQ(tracker.times().lastKey, t0);  // from the installation
    backend.now += 100;
    backend.listener(10, 0);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(tracker.times().lastKey, t0 + 10'100);
    backend.now += 200;
    backend.listener(1, 0);
    EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace corvane
