#pragma once

// The pure steps of a capture, apart from the X server: blanking windows, drawing the cursor,
// scaling and JPEG encoding.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Deskhand/Capture.h"

namespace corvane::Picture {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Pixels as the X server hands them: 32 bits each, 0x00RRGGBB in native byte order.
struct ServerPixels {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

// One window of the stack, bottom to top.
struct StackedWindow {
    Rect bounds;
    bool hidden = false;
};

// The parts of hidden windows that show: each hidden window less every window stacked above it, so
// a normal window lying over a password manager stays in the picture.
std::vector<Rect> hiddenParts(const std::vector<StackedWindow>& stack);

// Paints `rects` (pixel coordinates of `pixels`) over in a flat grey.
void blank(ServerPixels pixels, const std::vector<Rect>& rects);

// Draws a cursor picture (premultiplied 0xAARRGGBB, `width` × `height`) with its top-left at (x, y).
void drawCursor(ServerPixels pixels, const std::vector<std::uint32_t>& argb, int width, int height, int x,
                int y);

// Scales `area` (its own pixel size areaWidth × areaHeight, placed at `offsetX`, `offsetY` inside
// `source`; what lies outside the source comes out black) to width × height, as red, green, blue,
// unused bytes. Each output pixel is the average of the area it covers (a box filter), and the source
// is read once, row by row, with no copy of it made. The picture is drawn into `memory` when it is
// large enough: memory kept from an earlier picture is already mapped, while fresh memory pays a
// page fault for each of its pages on first touch.
std::optional<CapturedImage> scaled(ServerPixels source, int offsetX, int offsetY, int areaWidth,
                                    int areaHeight, int width, int height,
                                    std::vector<std::uint8_t> memory = {});

// Maps the pages of `bytes` bytes at `data` for writing in one go, where the system can: on a virtual
// machine every page touched for the first time otherwise costs a fault of its own, many times the
// cost of writing it. Pages only partly inside are left to fault as usual.
void mapAhead(void* data, std::size_t bytes);

// Baseline JPEG encoding with a compressor and an output buffer kept from one picture to the next;
// one picture at a time.
class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The image as a baseline JPEG at `quality` (0–1).
    std::optional<std::vector<std::uint8_t>> encode(const CapturedImage& image, double quality);

  private:
    std::mutex lock_;
    void* handle_ = nullptr;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

// The image as a baseline JPEG at `quality` (0–1), with a compressor of its own.
std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image, double quality);

}  // namespace corvane::Picture
