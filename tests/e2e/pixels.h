// Judging captures by regions: where the ink is, which colours it has, how edges look. Glyph
// shapes are never compared, so another font version does not break the tests.
#pragma once

#include "image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using xenv::Image;
using xenv::Rect;
using Pixel = std::uint32_t;
using PixelTest = std::function<bool(Pixel)>;

constexpr Pixel kWhite = 0xFFFFFF;

inline int Red(Pixel p) {
    return int(p >> 16) & 0xFF;
}
inline int Green(Pixel p) {
    return int(p >> 8) & 0xFF;
}
inline int Blue(Pixel p) {
    return int(p) & 0xFF;
}
inline int Luma(Pixel p) {
    return (Red(p) * 299 + Green(p) * 587 + Blue(p) * 114) / 1000;
}
inline bool NotWhite(Pixel p) {
    return p != kWhite;
}

std::string Hex(Pixel p); // "#RRGGBB"
std::string Str(Rect r);  // "(x,y WxH)"
Rect Inset(Rect r, int by);
bool Contains(Rect r, int x, int y);

int Count(const Image& image, Rect region, const PixelTest& test);
// The bounding box of the pixels that pass, or nothing.
std::optional<Rect> Box(const Image& image, Rect region, const PixelTest& test);
// The bounding box of non-white pixels outside all `allowed` rectangles.
std::optional<Rect> InkOutside(const Image& image, const std::vector<Rect>& allowed);
// The bounding box of the pixels in which two images of one size differ.
std::optional<Rect> Difference(const Image& a, const Image& b);
Pixel MostCommon(const Image& image, Rect region);
// The image with `region` painted white, to compare the rest.
Image Whitened(Image image, Rect region);
// The window at another client size: `start` clipped or padded with white, since no control
// moves or stretches.
Image Padded(const Image& start, int width, int height);

// The median length of horizontal runs of pixels at least half covered by ink (luma at most
// `half`): about the width of the vertical strokes.
int MedianStrokeWidth(const Image& image, Rect region, int half);
// The number of changes between `face` and other colours along one column.
int ColumnTransitions(const Image& image, int x, int y0, int y1, Pixel face);

// Mean luma of each side of the one-pixel ring `inset` pixels inside `r`, corners left out.
struct Ring {
    double top, left, bottom, right;
};
Ring RingLuma(const Image& image, Rect r, int inset);

} // namespace e2e
