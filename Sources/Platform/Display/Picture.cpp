#include "Platform/Display/Picture.h"

#include <pixman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace corvane::Picture {

namespace {

struct ImageRelease {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageRelease>;

Image wrap(ServerPixels pixels) {
    return Image(pixman_image_create_bits(PIXMAN_x8r8g8b8, pixels.width, pixels.height,
                                          reinterpret_cast<std::uint32_t*>(pixels.data), pixels.stride));
}

// Red, green, blue, unused in memory order, whatever the machine's byte order.
constexpr pixman_format_code_t rgbxFormat =
    std::endian::native == std::endian::little ? PIXMAN_x8b8g8r8 : PIXMAN_r8g8b8x8;

}  // namespace

std::vector<Rect> hiddenParts(const std::vector<StackedWindow>& stack) {
    std::vector<Rect> out;
    pixman_region32_t hidden;
    pixman_region32_init(&hidden);
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const Rect& b = stack[i].bounds;
        if (!stack[i].hidden || b.width <= 0 || b.height <= 0) continue;
        pixman_region32_t part;
        pixman_region32_init_rect(&part, b.x, b.y, static_cast<unsigned>(b.width),
                                  static_cast<unsigned>(b.height));
        for (std::size_t j = i + 1; j < stack.size(); ++j) {
            const Rect& above = stack[j].bounds;
            if (stack[j].hidden || above.width <= 0 || above.height <= 0) continue;
            pixman_region32_t cover;
            pixman_region32_init_rect(&cover, above.x, above.y, static_cast<unsigned>(above.width),
                                      static_cast<unsigned>(above.height));
            pixman_region32_subtract(&part, &part, &cover);
            pixman_region32_fini(&cover);
        }
        pixman_region32_union(&hidden, &hidden, &part);
        pixman_region32_fini(&part);
    }
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&hidden, &count);
    for (int i = 0; i < count; ++i)
        out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1});
    pixman_region32_fini(&hidden);
    return out;
}

void blank(ServerPixels pixels, const std::vector<Rect>& rects) {
    Image target = wrap(pixels);
    if (!target || rects.empty()) return;
    // Clipped here: the solid fill writes straight into the bits without clipping to the image.
    std::vector<pixman_box32_t> boxes;
    for (const Rect& r : rects) {
        const long left = std::max<long>(r.x, 0), top = std::max<long>(r.y, 0);
        const long right = std::min<long>(static_cast<long>(r.x) + r.width, pixels.width);
        const long bottom = std::min<long>(static_cast<long>(r.y) + r.height, pixels.height);
        if (right > left && bottom > top)
            boxes.push_back({static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                             static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)});
    }
    if (boxes.empty()) return;
    const pixman_color_t grey = {0x8080, 0x8080, 0x8080, 0xFFFF};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, target.get(), &grey, static_cast<int>(boxes.size()), boxes.data());
}

void drawCursor(ServerPixels pixels, const std::vector<std::uint32_t>& argb, int width, int height, int x,
                int y) {
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return;
    Image target = wrap(pixels);
    Image cursor(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height,
                                          const_cast<std::uint32_t*>(argb.data()), width * 4));
    if (!target || !cursor) return;
    pixman_image_composite32(PIXMAN_OP_OVER, cursor.get(), nullptr, target.get(), 0, 0, 0, 0, x, y, width,
                             height);
}

std::optional<CapturedImage> scaled(ServerPixels source, int offsetX, int offsetY, int areaWidth,
                                    int areaHeight, int width, int height) {
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) return std::nullopt;
    CapturedImage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    Image from = wrap(source);
    Image to(pixman_image_create_bits(rgbxFormat, width, height,
                                      reinterpret_cast<std::uint32_t*>(out.pixels.data()), width * 4));
    if (!from || !to) return std::nullopt;

    // Destination pixel d samples source point d × (area / size) − offset.
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(areaWidth) / width),
                                pixman_double_to_fixed(static_cast<double>(areaHeight) / height));
    pixman_transform_translate(&transform, nullptr, pixman_int_to_fixed(-offsetX),
                               pixman_int_to_fixed(-offsetY));
    pixman_image_set_transform(from.get(), &transform);
    // Bilinear is enough for the usual factors (at most 2:1 on today's screens) and keeps a
    // full-screen still to a few milliseconds.
    pixman_image_set_filter(from.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_NONE);
    pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0, width, height);
    return out;
}

std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image, double quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() <
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::nullopt;
    // NaN and out-of-range qualities land on the nearest end of 1…100.
    const double clamped = quality > 1.0 ? 1.0 : quality > 0.0 ? quality : 0.0;
    const int level = std::max(1, static_cast<int>(std::lround(clamped * 100.0)));
    // A fresh handle per picture: a handle reused after a progressive encode has been seen to write
    // corrupt output with this library.
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, image.pixels.data(), image.width, image.width * 4, image.height,
                                   TJPF_RGBX, &buffer, &size, TJSAMP_420, level, 0);
    std::optional<std::vector<std::uint8_t>> out;
    if (status == 0 && buffer) out.emplace(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

}  // namespace corvane::Picture
