#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Deskhand/Scaling.h"

namespace corvane {

// One picture of the screen: JPEG bytes and how they relate to the screen.
struct Still {
    std::vector<std::uint8_t> jpeg;
    Scaling scaling;
};

enum class CaptureFault {
    noDisplay,  // the main display is not among the shareable displays
    noImage,    // the JPEG could not be produced
};

// Why a capture failed: one of our own faults, or (fault absent) the platform refused.
// The router answers "capture_failed" for every one of them, so none carries text.
struct CaptureFailure {
    std::optional<CaptureFault> fault;
    bool operator==(const CaptureFailure&) const = default;
};

using CaptureResult = std::variant<Still, CaptureFailure>;

// What the router asks of the screen capturer.
class ScreenCapturing {
  public:
    virtual ~ScreenCapturing() = default;
    // The main display's size in whole points.
    virtual ScreenSize screenSize() = 0;
    // One picture of the main display, or of `region` (screen points) of it, at most `maxWidth` pixels
    // wide, encoded with JPEG `quality` (0–1). Blocks until the picture is taken.
    virtual CaptureResult capture(int maxWidth, double quality, std::optional<ScreenRect> region) = 0;
};

// A running application as the capture platform lists it.
struct SharedApplication {
    std::string bundleId;
    int processId = 0;
    // Every identifier its windows carry where a platform has more than one (application id,
    // desktop-file id, window class, Flatpak id, Snap name). In `ScreenshotSettings::excluding`,
    // only those that made it hidden: the platform leaves out every window that carries one of
    // them or belongs to the same process.
    std::vector<std::string> identifiers;
    bool operator==(const SharedApplication&) const = default;
};

// What may be captured right now: displays by id, and the applications with windows on them.
struct ShareableContent {
    std::vector<std::uint32_t> displays;
    std::vector<SharedApplication> applications;
};

// One screenshot as the platform should take it.
struct ScreenshotSettings {
    std::uint32_t display = 0;
    int width = 0;   // picture pixels
    int height = 0;  // picture pixels
    bool showsCursor = true;
    std::optional<ScreenRect> sourceRect;      // screen points; absent: the whole display
    std::vector<SharedApplication> excluding;  // applications whose windows must not appear
    bool operator==(const ScreenshotSettings&) const = default;
};

// A captured picture before encoding: `width` × `height` pixels, 4 bytes each (red, green, blue, unused).
struct CapturedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The platform side of capturing; every operation that can fail gives an absent value.
class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;
    virtual ScreenSize mainDisplaySize() = 0;
    virtual std::uint32_t mainDisplayId() = 0;
    virtual std::optional<ShareableContent> shareableContent(bool excludingDesktopWindows,
                                                             bool onScreenWindowsOnly) = 0;
    virtual std::optional<CapturedImage> screenshot(const ScreenshotSettings& settings) = 0;
    virtual std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image, double quality) = 0;
    // Takes back a picture once it is encoded, so that its memory may hold the next one.
    virtual void recycle(CapturedImage&&) {}
};

// Takes pictures of the main display with the hidden applications left out.
class ScreenCapturer : public ScreenCapturing {
  public:
    explicit ScreenCapturer(CaptureBackend& backend) : backend_(backend) {}

    ScreenSize screenSize() override;
    CaptureResult capture(int maxWidth, double quality, std::optional<ScreenRect> region) override;
    // The image as JPEG bytes, or the fault `noImage`.
    std::variant<std::vector<std::uint8_t>, CaptureFault> jpeg(const CapturedImage& image, double quality);

  private:
    CaptureBackend& backend_;
};

}  // namespace corvane
