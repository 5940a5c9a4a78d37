#pragma once

// Capture of the main screen on X11: the picture comes through a shared-memory segment that is kept
// between captures; where a hidden application's window shows, the picture shows what lies beneath
// it instead, composed from the other windows' own contents (the Composite extension keeps each
// top-level window in a pixmap of its own while the capturer lives); the pointer is drawn in, and the
// result is scaled with pixman and encoded with libjpeg-turbo. Without Composite, a hidden window's
// area is grey.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <mutex>

#include "Deskhand/Capture.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/Picture.h"

namespace corvane {

class X11ScreenCapture : public CaptureBackend {
  public:
    X11ScreenCapture();
    ~X11ScreenCapture() override;

    ScreenSize mainDisplaySize() override;
    std::uint32_t mainDisplayId() override;
    std::optional<ShareableContent> shareableContent(bool excludingDesktopWindows,
                                                     bool onScreenWindowsOnly) override;
    std::optional<CapturedImage> screenshot(const ScreenshotSettings& settings) override;
    std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image, double quality) override;
    void recycle(CapturedImage&& image) override;

    // Whether the display can be opened and its screen read: what stands for the permission to
    // record the screen on X11.
    bool canRead();

  private:
    // Call with the connection's mutex held.
    bool ensureSegment(Display* display, std::size_t bytes);
    void releaseSegment(Display* display);
    // Redirects the top-level windows into pixmaps of their own on `display`, once; true when that
    // was done before this call, so their pixmaps hold their own contents. Connection mutex held.
    bool redirected(Display* display);

    X11::Connection connection_;
    // The shared segment, kept between captures: a fresh image buffer per capture costs far more
    // than the capture itself.
    XShmSegmentInfo segment_{};
    std::size_t segmentBytes_ = 0;
    bool segmentAttached_ = false;
    bool shmUnavailable_ = false;
    Display* segmentDisplay_ = nullptr;
    Display* redirectedOn_ = nullptr;
    Display* compositeMissing_ = nullptr;
    Picture::JpegEncoder encoder_;
    // The memory of the last picture encoded, for the next one to be drawn into.
    std::mutex spareLock_;
    std::vector<std::uint8_t> spare_;
};

}  // namespace corvane
