#include "Platform/Display/Picture.h"

#include <pixman.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <climits>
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

namespace {

// Weights of a box filter along one axis, in 1/256ths: output cell d averages the source span
// [d × ratio, (d + 1) × ratio) of the area, each source pixel weighted by how much of it lies in the
// span. Area pixels outside the source get no tap, so they count as black. Weights are differences
// of rounded running sums, so the taps of a cell always add up to exactly 256 and a flat colour
// stays exact.
struct BoxTaps {
    static constexpr int unit = 256;
    int stride = 0;                     // taps kept per cell
    std::vector<int> first;             // first source pixel of each cell
    std::vector<int> count;             // taps of each cell
    std::vector<std::uint32_t> weight;  // stride per cell

    BoxTaps(int areaSize, int size, int offset, int sourceSize) {
        const double ratio = static_cast<double>(areaSize) / size;
        stride = static_cast<int>(std::ceil(ratio)) + 1;
        first.assign(static_cast<std::size_t>(size), 0);
        count.assign(static_cast<std::size_t>(size), 0);
        weight.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(stride), 0);
        for (int d = 0; d < size; ++d) {
            const double begin = d * ratio, end = (d + 1) * ratio;
            const auto share = [&](double at) { return std::lround((at - begin) / ratio * unit); };
            int firstPixel = static_cast<int>(std::floor(begin));
            const int lastPixel = std::min(static_cast<int>(std::ceil(end)), areaSize) - 1;
            int n = 0;
            for (int s = firstPixel; s <= lastPixel && n < stride; ++s) {
                const long w = share(std::min(end, s + 1.0)) - share(std::max(begin, static_cast<double>(s)));
                const int source = s - offset;
                if (w <= 0 || source < 0 || source >= sourceSize) continue;
                if (n == 0) first[static_cast<std::size_t>(d)] = source;
                // Taps are contiguous in the source: a skipped one in between cannot happen, as only
                // the ends of a cell can fall outside the source or carry no weight.
                weight[static_cast<std::size_t>(d) * stride + (source - first[static_cast<std::size_t>(d)])] =
                    static_cast<std::uint32_t>(w);
                n = source - first[static_cast<std::size_t>(d)] + 1;
            }
            count[static_cast<std::size_t>(d)] = n;
        }
    }
};

#if defined(__SSE2__)
// The box filter with SSE2, for ratios up to 3 (at most four taps a cell) over a source at least four
// pixels wide: each output row first weighs its source rows together, sixteen bytes at a time, then
// each output pixel weighs four neighbouring pixels of that row in one go. False when the scaling is
// not one of those; `out` is then untouched.
bool wideScaling(ServerPixels source, const BoxTaps& columns, const BoxTaps& rows, CapturedImage& out) {
    constexpr int lanes = 4;
    if (source.width < lanes || source.stride < source.width * 4) return false;
    if (*std::max_element(columns.count.begin(), columns.count.end()) > lanes) return false;
    const std::size_t width = static_cast<std::size_t>(out.width);
    // Four weights a cell, 16 bits each, repeated over a pixel's four bytes: the first two pixels'
    // weights, then the last two. The window is moved left where it would pass the row's end.
    struct CellWeights {
        __m128i firstTwo, lastTwo;
    };
    std::vector<CellWeights> weights(width);
    std::vector<int> starts(width);
    for (std::size_t x = 0; x < width; ++x) {
        std::uint16_t w[lanes] = {};
        int start = columns.first[x];
        const int shift = std::max(0, start + lanes - source.width);
        start -= shift;
        for (int t = 0; t < columns.count[x]; ++t)
            w[t + shift] =
                static_cast<std::uint16_t>(columns.weight[x * columns.stride + static_cast<std::size_t>(t)]);
        starts[x] = start;
        weights[x].firstTwo =
            _mm_set_epi16(static_cast<short>(w[1]), static_cast<short>(w[1]), static_cast<short>(w[1]),
                          static_cast<short>(w[1]), static_cast<short>(w[0]), static_cast<short>(w[0]),
                          static_cast<short>(w[0]), static_cast<short>(w[0]));
        weights[x].lastTwo =
            _mm_set_epi16(static_cast<short>(w[3]), static_cast<short>(w[3]), static_cast<short>(w[3]),
                          static_cast<short>(w[3]), static_cast<short>(w[2]), static_cast<short>(w[2]),
                          static_cast<short>(w[2]), static_cast<short>(w[2]));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const std::size_t rowBytes = static_cast<std::size_t>(source.width) * 4;
    std::vector<std::uint8_t> down(rowBytes + 16);
    std::vector<const std::uint8_t*> taps;
    std::vector<std::uint16_t> tapWeights;
    for (int y = 0; y < out.height; ++y) {
        taps.clear();
        tapWeights.clear();
        const std::size_t at = static_cast<std::size_t>(y);
        for (int k = 0; k < rows.count[at]; ++k) {
            const std::uint32_t w = rows.weight[at * rows.stride + static_cast<std::size_t>(k)];
            if (w == 0) continue;
            taps.push_back(source.data + static_cast<std::ptrdiff_t>(rows.first[at] + k) * source.stride);
            tapWeights.push_back(static_cast<std::uint16_t>(w));
        }
        // Down: the source rows weighed together, back to bytes.
        std::size_t i = 0;
        for (; i + 16 <= rowBytes; i += 16) {
            __m128i low = zero, high = zero;
            for (std::size_t k = 0; k < taps.size(); ++k) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[k] + i));
                const __m128i w = _mm_set1_epi16(static_cast<short>(tapWeights[k]));
                low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), w));
                high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), w));
            }
            low = _mm_srli_epi16(_mm_add_epi16(low, half), 8);
            high = _mm_srli_epi16(_mm_add_epi16(high, half), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(down.data() + i), _mm_packus_epi16(low, high));
        }
        for (; i < rowBytes; ++i) {
            unsigned sum = 0;
            for (std::size_t k = 0; k < taps.size(); ++k) sum += tapWeights[k] * taps[k][i];
            down[i] = static_cast<std::uint8_t>((sum + 0x80) >> 8);
        }
        // Across: four neighbouring pixels weighed at once for each output pixel.
        auto* to = reinterpret_cast<std::uint32_t*>(out.pixels.data()) + at * width;
        const std::uint8_t* line = down.data();
        for (std::size_t x = 0; x < width; ++x) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + starts[x] * 4));
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(four, zero), weights[x].firstTwo),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(four, zero), weights[x].lastTwo));
            sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
            // Blue, green, red, unused as the server gives them; red, green, blue, unused out.
            const auto pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
            to[x] = (pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16;
        }
    }
    return true;
}
#endif

}  // namespace

void mapAhead(void* data, std::size_t bytes) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page, end = (start + bytes) / page * page;
    // A kernel without the request (before 5.14) leaves the pages to fault one by one, as before.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

std::optional<CapturedImage> scaled(ServerPixels source, int offsetX, int offsetY, int areaWidth,
                                    int areaHeight, int width, int height, std::vector<std::uint8_t> memory) {
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) return std::nullopt;
    if (!source.data && source.width > 0 && source.height > 0) return std::nullopt;
    CapturedImage out;
    out.width = width;
    out.height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.pixels = std::move(memory);
    if (out.pixels.capacity() < bytes) {
        out.pixels = {};
        out.pixels.reserve(bytes);
        mapAhead(out.pixels.data(), bytes);
    }
    // Every pixel is written below, so what a kept buffer held before never shows.
    out.pixels.resize(bytes);

    const BoxTaps columns(areaWidth, width, offsetX, std::max(source.width, 0));
    const BoxTaps rows(areaHeight, height, offsetY, std::max(source.height, 0));
#if defined(__SSE2__)
    if (wideScaling(source, columns, rows, out)) return out;
#endif
    // Sums are kept three channels to a 64-bit word, 16 bits each (blue, green, red from the bottom),
    // so one multiply weighs a whole pixel: a channel (at most 255) times weights that add up to 256
    // stays below 2^16.
    constexpr std::uint64_t channels = 0x0000'00FF'00FF'00FFull;
    constexpr std::uint64_t halves = 0x0000'0080'0080'0080ull;
    const auto spread = [](std::uint32_t pixel) {
        return (pixel & 0xFFull) | (pixel & 0xFF00ull) << 8 | (pixel & 0xFF0000ull) << 16;
    };
    // One source row filtered across, back to 8 bits a channel, and the weighed sum of such rows for
    // one output row. Each source row is read and filtered once: a row shared by two output rows is
    // the last of one and the first of the next, and stays in `across`.
    const std::size_t cells = static_cast<std::size_t>(width);
    std::vector<std::uint64_t> across(cells), down(cells);
    int acrossRow = -1;
    for (int y = 0; y < height; ++y) {
        std::fill(down.begin(), down.end(), 0u);
        const std::size_t rowTaps = static_cast<std::size_t>(y) * rows.stride;
        for (int k = 0; k < rows.count[static_cast<std::size_t>(y)]; ++k) {
            const std::uint64_t wy = rows.weight[rowTaps + k];
            const int sourceRow = rows.first[static_cast<std::size_t>(y)] + k;
            if (wy == 0) continue;
            if (sourceRow != acrossRow) {
                const auto* line = reinterpret_cast<const std::uint32_t*>(
                    source.data + sourceRow * static_cast<std::ptrdiff_t>(source.stride));
                const int* first = columns.first.data();
                const int* count = columns.count.data();
                const std::uint32_t* weight = columns.weight.data();
                for (std::size_t x = 0; x < cells; ++x, weight += columns.stride) {
                    const std::uint32_t* from = line + first[x];
                    std::uint64_t sum = 0;
                    for (int t = 0; t < count[x]; ++t) sum += weight[t] * spread(from[t]);
                    across[x] = (sum + halves) >> 8 & channels;
                }
                acrossRow = sourceRow;
            }
            for (std::size_t x = 0; x < cells; ++x) down[x] += wy * across[x];
        }
        auto* to = reinterpret_cast<std::uint32_t*>(out.pixels.data()) + static_cast<std::size_t>(y) * cells;
        for (std::size_t x = 0; x < cells; ++x) {
            const std::uint64_t v = (down[x] + halves) >> 8;
            // Red, green, blue, unused in memory order.
            const std::uint32_t red = static_cast<std::uint32_t>(v >> 32 & 0xFF);
            const std::uint32_t green = static_cast<std::uint32_t>(v >> 16 & 0xFF);
            const std::uint32_t blue = static_cast<std::uint32_t>(v & 0xFF);
            to[x] = std::endian::native == std::endian::little ? red | green << 8 | blue << 16
                                                               : red << 24 | green << 16 | blue << 8;
        }
    }
    return out;
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    tjFree(buffer_);
    if (handle_) tjDestroy(handle_);
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(const CapturedImage& image, double quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() <
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::nullopt;
    // NaN and out-of-range qualities land on the nearest end of 1…100.
    const double clamped = quality > 1.0 ? 1.0 : quality > 0.0 ? quality : 0.0;
    const int level = std::max(1, static_cast<int>(std::lround(clamped * 100.0)));
    std::lock_guard<std::mutex> guard(lock_);
    if (!handle_) return std::nullopt;
    // The worst case for the size, kept between pictures, so the library never grows a buffer of its
    // own. The handle is only ever used for baseline encodes with the same flags, which it repeats
    // faithfully; mixing in progressive ones is what corrupts a reused handle.
    const unsigned long worst = tjBufSize(image.width, image.height, TJSAMP_420);
    if (worst == static_cast<unsigned long>(-1)) return std::nullopt;
    if (worst > capacity_) {
        tjFree(buffer_);
        buffer_ = tjAlloc(static_cast<int>(std::min<unsigned long>(worst, INT_MAX)));
        capacity_ = buffer_ ? worst : 0;
        if (!buffer_) return std::nullopt;
        mapAhead(buffer_, capacity_);
    }
    unsigned long size = capacity_;
    const int status = tjCompress2(handle_, image.pixels.data(), image.width, image.width * 4, image.height,
                                   TJPF_RGBX, &buffer_, &size, TJSAMP_420, level, TJFLAG_NOREALLOC);
    if (status != 0 || size > capacity_) return std::nullopt;
    return std::vector<std::uint8_t>(buffer_, buffer_ + size);
}

std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image, double quality) {
    JpegEncoder encoder;
    return encoder.encode(image, quality);
}

}  // namespace corvane::Picture
