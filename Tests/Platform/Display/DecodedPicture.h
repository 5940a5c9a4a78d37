#pragma once
// A captured JPEG decoded back to RGB, to look at its pixels in tests.

#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace corvane::testing {

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded out;
    tjhandle decoder = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                            &colorspace) == 0) {
        out.rgb.resize(static_cast<std::size_t>(out.width * out.height * 3));
        tjDecompress2(decoder, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB,
                      0);
    }
    tjDestroy(decoder);
    return out;
}

// Colours within what JPEG's losses allow.
inline bool near(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 24) return false;
    return true;
}

}  // namespace corvane::testing
