#include "Deskhand/Capture.h"

#include <gtest/gtest.h>

#include "Deskhand/FakesCapture.h"

namespace corvane {
namespace {

using testing::FakeCaptureBackend;

TEST(ScreenCapturer, CapturesTheMainDisplayScaledWithHiddenApplicationsLeftOut) {
    FakeCaptureBackend backend;
    backend.content = ShareableContent{{7, 1},
                                       {{"com.apple.finder", 10, {}},
                                        {"COM.1PASSWORD.1PASSWORD", 11, {}},
                                        {"org.keepassxc.keepassxc", 12, {}},
                                        {"", 13, {}},
                                        // Known by a form that is not listed, hidden by another.
                                        {"generic", 14, {"generic", "main", "seahorse"}},
                                        {"xterm", 15, {"xterm", "xterm-256color"}}}};
    ScreenCapturer capturer(backend);

    CaptureResult result = capturer.capture(1280, 0.7, std::nullopt);

    ASSERT_TRUE(std::holds_alternative<Still>(result));
    const Still& still = std::get<Still>(result);
    EXPECT_EQ(still.scaling, (Scaling{1512, 982, 1280}));
    EXPECT_FALSE(still.jpeg.empty());
    EXPECT_EQ(backend.askedExcludingDesktop, false);
    EXPECT_EQ(backend.askedOnScreenOnly, true);
    ASSERT_EQ(backend.screenshots.size(), 1u);
    const ScreenshotSettings& settings = backend.screenshots[0];
    EXPECT_EQ(settings.display, 1u);
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 831);
    EXPECT_TRUE(settings.showsCursor);
    EXPECT_FALSE(settings.sourceRect);
    EXPECT_EQ(settings.excluding,
              (std::vector<SharedApplication>{{"COM.1PASSWORD.1PASSWORD", 11, {"COM.1PASSWORD.1PASSWORD"}},
                                              {"org.keepassxc.keepassxc", 12, {"org.keepassxc.keepassxc"}},
                                              {"generic", 14, {"seahorse"}}}));
    EXPECT_EQ(backend.qualities, std::vector<double>{0.7});
}

TEST(ScreenCapturer, ARegionSetsTheSourceAndTheScaling) {
    FakeCaptureBackend backend;
    ScreenCapturer capturer(backend);
    ScreenRect region{100, 50, 640.9, 480.2};

    CaptureResult result = capturer.capture(320, 0.5, region);

    ASSERT_TRUE(std::holds_alternative<Still>(result));
    EXPECT_EQ(std::get<Still>(result).scaling, (Scaling{640, 480, 320}));
    ASSERT_EQ(backend.screenshots.size(), 1u);
    EXPECT_EQ(backend.screenshots[0].sourceRect, region);
    EXPECT_EQ(backend.screenshots[0].width, 320);
    EXPECT_EQ(backend.screenshots[0].height, 240);
}

TEST(ScreenCapturer, EveryFailureIsAValue) {
    struct Row {
        const char* name;
        std::function<void(FakeCaptureBackend&)> arrange;
        int maxWidth;
        std::optional<ScreenRect> region;
        CaptureFailure failure;
    };
    const Row rows[] = {
        {"no shareable content", [](auto& b) { b.content.reset(); }, 1280, {}, {}},
        {"main display missing", [](auto& b) { b.mainId = 2; }, 1280, {}, {CaptureFault::noDisplay}},
        {"screenshot refused", [](auto& b) { b.screenshotFails = true; }, 1280, {}, {}},
        {"encoding failed", [](auto& b) { b.encodingFails = true; }, 1280, {}, {CaptureFault::noImage}},
        {"zero limit", [](auto&) {}, 0, {}, {CaptureFault::noImage}},
        {"empty region", [](auto&) {}, 1280, ScreenRect{10, 10, 0, 30}, {CaptureFault::noImage}},
        {"huge region", [](auto&) {}, 1280, ScreenRect{0, 0, 1e300, -1e300}, {CaptureFault::noImage}},
    };
    for (const Row& row : rows) {
        FakeCaptureBackend backend;
        row.arrange(backend);
        ScreenCapturer capturer(backend);
        CaptureResult result = capturer.capture(row.maxWidth, 0.7, row.region);
        ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result)) << row.name;
        EXPECT_EQ(std::get<CaptureFailure>(result), row.failure) << row.name;
    }
}

}  // namespace
}  // namespace corvane
