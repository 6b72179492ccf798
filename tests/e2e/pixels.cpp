/*
 * Measures captured images by visiting the pixels of a rectangle and reducing them to a count, a
 * mean, a bounding box or a new image. Most region functions share one clipped walk over the
 * pixels, so a region may reach past the image; ColumnTransitions reads its column directly and
 * needs coordinates inside it. The searches that return a rectangle feed matching pixels to a
 * common box builder and give nothing when none matched. No state is kept between calls.
 */
#include "pixels.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace e2e {
namespace {

// Calls f row by row, left to right, for the part of the region inside the image;
// MedianStrokeWidth relies on that order. A region with x = -2 and width 5 visits columns 0 to 2,
// and one with no size or wholly outside visits nothing.
template <class F> void ForEach(const Image& image, Rect region, F f) {
    const int x0 = std::max(region.x, 0), y0 = std::max(region.y, 0);
    const int x1 = std::min(region.x + region.width, image.width);
    const int y1 = std::min(region.y + region.height, image.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            f(x, y, image.at(x, y));
}

// Grows a bounding box one point at a time.
struct BoxBuilder {
    // The start values lie beyond any real pixel, so the first point sets all four, and x1 still
    // at -1 means no point came. Both corners are inclusive, hence the + 1 in Get: points (3,4)
    // and (7,4) give x 3, y 4, 5x1.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void Add(int x, int y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    std::optional<Rect> Get() const {
        if (x1 < 0) return std::nullopt;
        return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
};

double MeanLuma(const Image& image, Rect line) {
    double sum = 0;
    int n = 0;
    ForEach(image, line, [&](int, int, Pixel p) { sum += Luma(p), ++n; });
    // A line with no pixels gives 0, the same as a black one.
    return n ? sum / n : 0;
}

} // namespace

std::string Hex(Pixel p) {
    // Exactly "#", six digits and the terminator; the mask below keeps the value to six digits.
    char s[8];
    std::snprintf(s, sizeof s, "#%06X", unsigned(p & 0xFFFFFF));
    return s;
}

std::string Str(Rect r) {
    std::string s = "(";
    s += std::to_string(r.x) + "," + std::to_string(r.y) + " ";
    return s + std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
}

Rect Inset(Rect r, int by) {
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

bool Contains(Rect r, int x, int y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

int Count(const Image& image, Rect region, const PixelTest& test) {
    int n = 0;
    ForEach(image, region, [&](int, int, Pixel p) { n += test(p); });
    return n;
}

std::optional<Rect> Box(const Image& image, Rect region, const PixelTest& test) {
    BoxBuilder box;
    ForEach(image, region, [&](int x, int y, Pixel p) {
        if (test(p)) box.Add(x, y);
    });
    return box.Get();
}

std::optional<Rect> InkOutside(const Image& image, const std::vector<Rect>& allowed) {
    BoxBuilder box;
    ForEach(image, {0, 0, image.width, image.height}, [&](int x, int y, Pixel p) {
        const bool inside = std::any_of(allowed.begin(), allowed.end(),
                                        [&](const Rect& r) { return Contains(r, x, y); });
        if (p != kWhite && !inside) box.Add(x, y);
    });
    return box.Get();
}

std::optional<Rect> Difference(const Image& a, const Image& b) {
    // Images of different sizes are not compared pixel by pixel: all of `a` counts as different,
    // so the result is never empty.
    if (a.width != b.width || a.height != b.height) return Rect{0, 0, a.width, a.height};
    BoxBuilder box;
    ForEach(a, {0, 0, a.width, a.height}, [&](int x, int y, Pixel p) {
        if (p != b.at(x, y)) box.Add(x, y);
    });
    return box.Get();
}

Pixel MostCommon(const Image& image, Rect region) {
    std::map<Pixel, int> counts;
    ForEach(image, region, [&](int, int, Pixel p) { ++counts[p]; });
    // On a tie the smallest pixel value wins, since the map is ordered and max_element keeps the
    // first of equals.
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return best == counts.end() ? kWhite : best->first;
}

Image Whitened(Image image, Rect region) {
    ForEach(image, region,
            [&](int x, int y, Pixel) { image.pixels[std::size_t(y) * image.width + x] = kWhite; });
    return image;
}

int MedianStrokeWidth(const Image& image, Rect region, int half) {
    std::vector<int> runs;
    int run = 0, row = -1;
    auto end_run = [&] {
        if (run) runs.push_back(run);
        run = 0;
    };
    ForEach(image, region, [&](int, int y, Pixel p) {
        // A new row ends the run, or ink at the right edge would join ink at the left edge of the
        // next row.
        if (y != row) end_run(), row = y;
        if (Luma(p) <= half)
            ++run;
        else
            end_run();
    });
    // Nothing follows the last pixel to end a run that reaches it.
    end_run();
    if (runs.empty()) return 0;
    // Only the middle element needs its sorted place. For an even count it is the upper one: 1, 1,
    // 2, 3 gives 2.
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

// Counts from y0 up to but not including y1. Steps between two colours that are both not `face` do
// not count: face, black, grey, face makes 2.
int ColumnTransitions(const Image& image, int x, int y0, int y1, Pixel face) {
    int changes = 0;
    for (int y = y0 + 1; y < y1; ++y)
        changes += (image.at(x, y) == face) != (image.at(x, y - 1) == face);
    return changes;
}

Ring RingLuma(const Image& image, Rect r, int inset) {
    const Rect in = Inset(r, inset);
    const int right = in.x + in.width - 1, bottom = in.y + in.height - 1;
    // Each side stops two pixels short of the ring's ends. For a 114x25 rectangle at (406,260) and
    // inset 0, the top runs from x = 408 to 517 and the right side is column 519.
    return {MeanLuma(image, {in.x + 2, in.y, in.width - 4, 1}),
            MeanLuma(image, {in.x, in.y + 2, 1, in.height - 4}),
            MeanLuma(image, {in.x + 2, bottom, in.width - 4, 1}),
            MeanLuma(image, {right, in.y + 2, 1, in.height - 4})};
}

Image Padded(const Image& start, int width, int height) {
    // Begins all white, then the overlap is copied from the top-left corner: 540x294 to 700x120
    // keeps 120 rows and leaves 160 white columns on the right.
    Image out{width, height, std::vector<Pixel>(std::size_t(width) * height, kWhite)};
    for (int y = 0; y < std::min(height, start.height); ++y)
        for (int x = 0; x < std::min(width, start.width); ++x)
            out.pixels[std::size_t(y) * width + x] = start.at(x, y);
    return out;
}

} // namespace e2e
