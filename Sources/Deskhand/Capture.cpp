#include "Deskhand/Capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Deskhand/HiddenApps.h"

namespace corvane {

namespace {

// Truncates like the platform's conversion, but a size beyond `int` (or NaN) must not be undefined.
int wholePoints(double value) {
    if (!(value > std::numeric_limits<int>::min()))
        return value == value ? std::numeric_limits<int>::min() : 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

ScreenSize ScreenCapturer::screenSize() {
    return backend_.mainDisplaySize();
}

CaptureResult ScreenCapturer::capture(int maxWidth, double quality, std::optional<ScreenRect> region) {
    Scaling scaling;
    if (region) {
        scaling = {wholePoints(region->width), wholePoints(region->height), maxWidth};
    } else {
        ScreenSize size = screenSize();
        scaling = {size.width, size.height, maxWidth};
    }

    std::optional<ShareableContent> content =
        backend_.shareableContent(/*excludingDesktopWindows=*/false, /*onScreenWindowsOnly=*/true);
    if (!content) return CaptureFailure{};

    const std::uint32_t main = backend_.mainDisplayId();
    if (std::find(content->displays.begin(), content->displays.end(), main) == content->displays.end())
        return CaptureFailure{CaptureFault::noDisplay};

    ScreenshotSettings settings;
    settings.display = main;
    settings.width = scaling.stillWidth();
    settings.height = scaling.stillHeight();
    settings.showsCursor = true;
    settings.sourceRect = region;
    for (const SharedApplication& app : content->applications) {
        // Hidden when any of its identifiers is listed, whichever one it is known by.
        SharedApplication hidden{app.bundleId, app.processId, {}};
        if (HiddenApps::isHidden(app.bundleId)) hidden.identifiers.push_back(app.bundleId);
        for (const std::string& id : app.identifiers)
            if (HiddenApps::isHidden(id) && id != app.bundleId) hidden.identifiers.push_back(id);
        if (!hidden.identifiers.empty()) settings.excluding.push_back(std::move(hidden));
    }

    // A limit of zero or below, or a region thinner than a pixel, leaves nothing to encode.
    if (settings.width < 1 || settings.height < 1) return CaptureFailure{CaptureFault::noImage};

    std::optional<CapturedImage> image = backend_.screenshot(settings);
    if (!image) return CaptureFailure{};

    auto encoded = jpeg(*image, quality);
    backend_.recycle(std::move(*image));
    if (auto* fault = std::get_if<CaptureFault>(&encoded)) return CaptureFailure{*fault};
    return Still{std::move(std::get<std::vector<std::uint8_t>>(encoded)), scaling};
}

std::variant<std::vector<std::uint8_t>, CaptureFault> ScreenCapturer::jpeg(const CapturedImage& image,
                                                                           double quality) {
    std::optional<std::vector<std::uint8_t>> bytes = backend_.jpeg(image, quality);
    if (!bytes) return CaptureFault::noImage;
    return std::move(*bytes);
}

}  // namespace corvane
