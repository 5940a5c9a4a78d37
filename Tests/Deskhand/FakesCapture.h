#pragma once

// Hand-written fakes of the capture interfaces, for the tests of the capturer and of the router.

#include <optional>
#include <vector>

#include "Deskhand/Capture.h"

namespace corvane::testing {

// The router's view of the capturer: a fixed screen and a programmable result; remembers every call.
class FakeScreenCapturing : public ScreenCapturing {
  public:
    struct Call {
        int maxWidth;
        double quality;
        std::optional<ScreenRect> region;
    };

    ScreenSize size{1512, 982};
    // Absent: succeed with a few bytes and the Scaling the call implies.
    std::optional<CaptureResult> result;
    std::vector<Call> calls;

    ScreenSize screenSize() override { return size; }

    CaptureResult capture(int maxWidth, double quality, std::optional<ScreenRect> region) override {
        calls.push_back({maxWidth, quality, region});
        if (result) return *result;
        Scaling scaling{size.width, size.height, maxWidth};
        if (region) scaling = {static_cast<int>(region->width), static_cast<int>(region->height), maxWidth};
        return Still{{0xFF, 0xD8, 0xFF, 0xD9}, scaling};
    }
};

// The platform under the capturer: displays, applications and pictures as a test sets them.
class FakeCaptureBackend : public CaptureBackend {
  public:
    ScreenSize size{1512, 982};
    std::uint32_t mainId = 1;
    std::optional<ShareableContent> content = ShareableContent{{1}, {}};
    bool screenshotFails = false;
    bool encodingFails = false;
    std::vector<ScreenshotSettings> screenshots;
    std::vector<double> qualities;

    ScreenSize mainDisplaySize() override { return size; }
    std::uint32_t mainDisplayId() override { return mainId; }
    std::optional<ShareableContent> shareableContent(bool excludingDesktopWindows,
                                                     bool onScreenWindowsOnly) override {
        askedExcludingDesktop = excludingDesktopWindows;
        askedOnScreenOnly = onScreenWindowsOnly;
        return content;
    }
    std::optional<CapturedImage> screenshot(const ScreenshotSettings& settings) override {
        screenshots.push_back(settings);
        if (screenshotFails) return std::nullopt;
        return CapturedImage{
            settings.width, settings.height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(settings.width) * settings.height * 4)};
    }
    std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage&, double quality) override {
        qualities.push_back(quality);
        if (encodingFails) return std::nullopt;
        return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
    }

    std::optional<bool> askedExcludingDesktop;
    std::optional<bool> askedOnScreenOnly;
};

}  // namespace corvane::testing
