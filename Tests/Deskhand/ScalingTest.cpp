#include "Deskhand/Scaling.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

TEST(Scaling, WorkedExampleOfATypicalLaptopDisplay) {
    Scaling scaling{1512, 982, 1280};
    EXPECT_DOUBLE_EQ(scaling.scale(), 1280.0 / 1512.0);
    EXPECT_EQ(scaling.stillWidth(), 1280);
    EXPECT_EQ(scaling.stillHeight(), 831);  // 831.3
    EXPECT_EQ(scaling.toScreen(640, 415), (Point{756, 490.21875}));
    EXPECT_EQ(scaling.toScreen(1280, 831), (Point{1511, 981}));
}

TEST(Scaling, NeverEnlargesANarrowDisplay) {
    Scaling scaling{1000, 700, 1280};
    EXPECT_EQ(scaling.scale(), 1.0);
    EXPECT_EQ(scaling.stillWidth(), 1000);
    EXPECT_EQ(scaling.stillHeight(), 700);
    EXPECT_EQ(scaling.toScreen(400.5, 300.25), (Point{400.5, 300.25}));
}

TEST(Scaling, RoundsHalvesAwayFromZero) {
    // 5 × 1/2 = 2.5 → 3; 3 × 1/2 = 1.5 → 2; 1 × 1/2 = 0.5 → 1.
    EXPECT_EQ((Scaling{4, 5, 2}).stillHeight(), 3);
    EXPECT_EQ((Scaling{4, 3, 2}).stillHeight(), 2);
    EXPECT_EQ((Scaling{4, 1, 2}).stillHeight(), 1);
    EXPECT_EQ((Scaling{4, 1, 2}).stillWidth(), 2);
}

TEST(Scaling, ClampsPointsIntoTheScreen) {
    struct Row {
        Scaling scaling;
        Point picture;
        Point screen;
    };
    const Row rows[] = {
        {{2560, 1600, 1280}, {640, 400}, {1280, 800}},     // both coordinates scale by the width factor
        {{2560, 1600, 1280}, {-5, 99999}, {0, 1599}},      // beyond the picture: last row; negative: 0
        {{2560, 1600, 1280}, {1e308, -1e308}, {2559, 0}},  // no overflow to a wrong side
        {{1000, 700, 1280}, {1000, 700}, {999, 699}},      // the first pixel past the edge
        {{1000, 700, 1280}, {-0.5, 3}, {0, 3}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.scaling.toScreen(row.picture), row.screen);
}

TEST(Scaling, ANonPositiveLimitGivesNoPictureAndNoNonsensePoints) {
    Scaling zero{1512, 982, 0};
    EXPECT_EQ(zero.stillWidth(), 0);
    EXPECT_EQ(zero.toScreen(100, 50), (Point{100, 50}));
    Scaling negative{1512, 982, -10};
    EXPECT_LT(negative.stillWidth(), 1);
    EXPECT_EQ(negative.toScreen(0, 0), (Point{0, 0}));
    // An empty area maps everything to its origin rather than to −1.
    EXPECT_EQ((Scaling{0, 0, 1280}).toScreen(10, 10), (Point{0, 0}));
    EXPECT_EQ((Scaling{100, 100, 50}).toScreen(std::numeric_limits<double>::quiet_NaN(), 1), (Point{0, 2}));
}

}  // namespace
}  // namespace corvane
