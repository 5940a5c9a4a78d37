#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>

#include "Platform/Display/Picture.h"

namespace corvane {
namespace {

using Picture::Rect;

struct Canvas {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Canvas(int w, int h, std::uint32_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    Picture::ServerPixels view() {
        return {reinterpret_cast<std::uint8_t*>(pixels.data()), width, height, width * 4};
    }
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y * width + x)] & 0xFFFFFF;
    }
};

std::array<int, 3> rgb(const CapturedImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

TEST(HiddenParts, HiddenWindowLessTheWindowsAboveIt) {
    struct Row {
        const char* what;
        std::vector<Picture::StackedWindow> stack;  // bottom first
        int area;                                   // pixels painted over
    };
    const std::vector<Row> rows = {
        {"nothing hidden", {{{0, 0, 100, 100}, false}}, 0},
        {"hidden on top", {{{0, 0, 100, 100}, false}, {{10, 10, 50, 40}, true}}, 2000},
        {"normal window covers half", {{{0, 0, 100, 100}, true}, {{50, 0, 50, 100}, false}}, 5000},
        {"fully covered", {{{10, 10, 20, 20}, true}, {{0, 0, 100, 100}, false}}, 0},
        {"a hidden window above does not uncover", {{{0, 0, 10, 10}, true}, {{0, 0, 10, 10}, true}}, 100},
        {"empty bounds", {{{0, 0, 0, 10}, true}}, 0},
    };
    for (const Row& row : rows) {
        int area = 0;
        for (const Rect& r : Picture::hiddenParts(row.stack)) area += r.width * r.height;
        EXPECT_EQ(area, row.area) << row.what;
    }
}

TEST(Picture, BlankPaintsOnlyTheRectangles) {
    Canvas canvas(20, 10, 0x00FF0000);
    // Rectangles reaching past the edges (a hidden window partly outside a region) are clipped.
    Picture::blank(canvas.view(), {{2, 2, 3, 3}, {15, -5, 100, 7}, {-50, 9, 30, 5}, {30, 0, 5, 5}});
    EXPECT_EQ(canvas.at(19, 1), 0x808080u);
    EXPECT_EQ(canvas.at(19, 2), 0xFF0000u);
    EXPECT_EQ(canvas.at(14, 0), 0xFF0000u);
    EXPECT_EQ(canvas.at(3, 3), 0x808080u);
    EXPECT_EQ(canvas.at(0, 0), 0xFF0000u);
    EXPECT_EQ(canvas.at(5, 5), 0xFF0000u);
}

TEST(Picture, CursorIsDrawnOverAndClippedAtTheEdge) {
    Canvas canvas(10, 10, 0x000000FF);
    // Opaque white at the top-left, transparent elsewhere; placed partly off the canvas.
    std::vector<std::uint32_t> cursor(4 * 4, 0);
    cursor[0] = 0xFFFFFFFF;
    cursor[5] = 0xFFFFFFFF;
    Picture::drawCursor(canvas.view(), cursor, 4, 4, -1, -1);
    EXPECT_EQ(canvas.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(canvas.at(1, 1), 0x0000FFu);
    Picture::drawCursor(canvas.view(), cursor, 4, 4, 8, 8);
    EXPECT_EQ(canvas.at(8, 8), 0xFFFFFFu);
    EXPECT_EQ(canvas.at(9, 9), 0xFFFFFFu);
}

TEST(Picture, ScalesToTheAskedSizeAsRgbx) {
    // Left half red, right half blue, 200 × 100 to 100 × 50.
    Canvas canvas(200, 100, 0x00FF0000);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) canvas.pixels[static_cast<std::size_t>(y * 200 + x)] = 0x000000FF;
    auto image = Picture::scaled(canvas.view(), 0, 0, 200, 100, 100, 50);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100);
    EXPECT_EQ(image->height, 50);
    EXPECT_EQ(image->pixels.size(), 100u * 50 * 4);
    EXPECT_EQ(rgb(*image, 10, 25), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(*image, 90, 25), (std::array<int, 3>{0, 0, 255}));
}

TEST(Picture, AreaBeyondTheSourceComesOutBlack) {
    // The source is the right half of a 100-wide area (a region reaching past the screen's left).
    Canvas canvas(50, 50, 0x0000FF00);
    auto image = Picture::scaled(canvas.view(), 50, 0, 100, 50, 100, 50);
    ASSERT_TRUE(image);
    EXPECT_EQ(rgb(*image, 10, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(*image, 80, 10), (std::array<int, 3>{0, 255, 0}));
    EXPECT_FALSE(Picture::scaled(canvas.view(), 0, 0, 50, 50, 0, 10));
}

// Each output pixel must be the average of the area it covers, whatever the ratio and offset: a
// slow reference in doubles, against random pictures, sizes and placements.
TEST(Picture, ScalingAveragesTheAreaEachPixelCovers) {
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 60; ++round) {
        const int sourceWidth = 1 + static_cast<int>(next(40)), sourceHeight = 1 + static_cast<int>(next(30));
        Canvas canvas(sourceWidth, sourceHeight, 0);
        for (auto& pixel : canvas.pixels) pixel = next(1u << 24);
        const int areaWidth = sourceWidth + static_cast<int>(next(8)),
                  areaHeight = sourceHeight + static_cast<int>(next(8));
        const int offsetX = static_cast<int>(next(static_cast<std::uint32_t>(areaWidth - sourceWidth + 1)));
        const int offsetY = static_cast<int>(next(static_cast<std::uint32_t>(areaHeight - sourceHeight + 1)));
        const int width = 1 + static_cast<int>(next(static_cast<std::uint32_t>(areaWidth)));
        const int height = 1 + static_cast<int>(next(static_cast<std::uint32_t>(areaHeight)));
        // Every other round draws into memory an earlier picture left, larger or smaller than
        // needed: none of what it held may show.
        std::vector<std::uint8_t> kept;
        if (round % 2) kept.assign(static_cast<std::size_t>(width * height * (round % 4 == 1 ? 5 : 3)), 0xAB);
        auto image = Picture::scaled(canvas.view(), offsetX, offsetY, areaWidth, areaHeight, width, height,
                                     std::move(kept));
        ASSERT_TRUE(image);
        const double rx = static_cast<double>(areaWidth) / width,
                     ry = static_cast<double>(areaHeight) / height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    double sum = 0;
                    for (int sy = 0; sy < sourceHeight; ++sy)
                        for (int sx = 0; sx < sourceWidth; ++sx) {
                            const double ax = sx + offsetX, ay = sy + offsetY;
                            const double cx = std::min(ax + 1, (x + 1) * rx) - std::max(ax, x * rx);
                            const double cy = std::min(ay + 1, (y + 1) * ry) - std::max(ay, y * ry);
                            if (cx <= 0 || cy <= 0) continue;
                            sum += cx * cy * (canvas.at(sx, sy) >> (16 - 8 * channel) & 0xFF);
                        }
                    const double expected = sum / (rx * ry);
                    ASSERT_NEAR(rgb(*image, x, y)[static_cast<std::size_t>(channel)], expected, 1.5)
                        << "round " << round << " at " << x << "," << y << " channel " << channel;
                }
    }
}

TEST(Picture, JpegDecodesToTheImageAtEveryQuality) {
    Canvas canvas(64, 48, 0x00204080);
    auto image = Picture::scaled(canvas.view(), 0, 0, 64, 48, 64, 48);
    ASSERT_TRUE(image);
    for (double quality : {0.0, 0.7, 1.0, 7.0, std::nan("")}) {
        auto bytes = Picture::jpeg(*image, quality);
        ASSERT_TRUE(bytes) << quality;
        ASSERT_GT(bytes->size(), 2u);
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        ASSERT_EQ(tjDecompressHeader3(decoder, bytes->data(), bytes->size(), &width, &height, &subsampling,
                                      &colorspace),
                  0);
        std::vector<unsigned char> decoded(static_cast<std::size_t>(width * height * 3));
        ASSERT_EQ(tjDecompress2(decoder, bytes->data(), bytes->size(), decoded.data(), width, 0, height,
                                TJPF_RGB, 0),
                  0);
        tjDestroy(decoder);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        // Even the lowest quality keeps a flat colour close.
        EXPECT_NEAR(decoded[0], 0x20, 16) << quality;
        EXPECT_NEAR(decoded[1], 0x40, 16) << quality;
        EXPECT_NEAR(decoded[2], 0x80, 16) << quality;
    }
    EXPECT_FALSE(Picture::jpeg(CapturedImage{10, 10, {}}, 0.7));
}

}  // namespace
}  // namespace corvane
