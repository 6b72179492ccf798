#include "draw.h"

#include <cstddef>
#include <span>

namespace pictures {

Colour Raster::At(int x, int y) const {
    const std::uint8_t* p = &rgb_[(y * kWidth + x) * 3];
    return Colour(p[0]) << 16 | Colour(p[1]) << 8 | p[2];
}

void Raster::Set(int x, int y, Colour c) {
    std::uint8_t* p = &rgb_[(y * kWidth + x) * 3];
    p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c);
}

namespace {

// Corners and line points name pixel centres: (x, y) is the centre of pixel x, y. Shapes are
// decided by whole-number arithmetic only, so both pictures come out the same on every machine.
struct Point {
    int x, y;
};

struct Gradient {
    Colour top, bottom;
};

// Towards minus infinity. Integer division rounds towards zero, which would lift a channel that
// falls from top to bottom one step above the row's exact value.
int FloorDiv(int num, int den) {
    int q = num / den;
    return (num % den != 0 && (num < 0) != (den < 0)) ? q - 1 : q;
}

// The divisor is the picture's height, so even the last row stops short of the bottom colour.
Colour SkyColour(Gradient g, int y) {
    Colour c = 0;
    for (int shift : {16, 8, 0}) {
        int top = int(g.top >> shift & 0xFF), bottom = int(g.bottom >> shift & 0xFF);
        c |= Colour(top + FloorDiv((bottom - top) * y, Raster::kHeight)) << shift;
    }
    return c;
}

template <class Covers> void Fill(Raster& r, Colour c, Covers covers) {
    for (int y = 0; y < Raster::kHeight; ++y)
        for (int x = 0; x < Raster::kWidth; ++x)
            if (covers(x, y)) r.Set(x, y, c);
}

void FillSky(Raster& r, Gradient g) {
    for (int y = 0; y < Raster::kHeight; ++y) {
        Colour c = SkyColour(g, y);
        for (int x = 0; x < Raster::kWidth; ++x)
            r.Set(x, y, c);
    }
}

// The disc filling the square of `diameter` pixels whose top-left pixel is (left, top).
// Measured in half pixels, the square's centre (a pixel corner) is a whole number; with an
// even diameter no pixel centre lies on the circle itself, so the strict test loses nothing.
void FillDisc(Raster& r, int left, int top, int diameter, Colour c) {
    int cx = 2 * left + diameter, cy = 2 * top + diameter;
    Fill(r, c, [&](int x, int y) {
        int dx = 2 * x + 1 - cx, dy = 2 * y + 1 - cy;
        return dx * dx + dy * dy < diameter * diameter;
    });
}

// A crossing count along a ray to the right. A centre exactly on an edge is inside on the
// shape's left side and outside on its right, so shapes sharing an edge never both claim it.
bool InPolygon(std::span<const Point> poly, int x, int y) {
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        Point a = poly[i], b = poly[j];
        if ((a.y > y) == (b.y > y)) continue;
        // x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), multiplied through by b.y - a.y.
        int lhs = (x - a.x) * (b.y - a.y), rhs = (y - a.y) * (b.x - a.x);
        if (b.y > a.y ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

void FillPolygon(Raster& r, std::span<const Point> poly, Colour c) {
    Fill(r, c, [&](int x, int y) { return InPolygon(poly, x, y); });
}

// A height along a polyline, exactly: num / den rows, den > 0.
struct Height {
    int num, den;
};

// The polylines run left to right across the whole width; the end segments extend past
// their points if a column lies outside them.
Height HeightAt(std::span<const Point> line, int x) {
    std::size_t i = 1;
    while (i + 1 < line.size() && line[i].x < x)
        ++i;
    Point a = line[i - 1], b = line[i];
    return {a.y * (b.x - a.x) + (x - a.x) * (b.y - a.y), b.x - a.x};
}

// Everything from the top edge down; a centre on the edge is covered.
void FillBand(Raster& r, std::span<const Point> top, Colour c) {
    Fill(r, c, [&](int x, int y) {
        Height h = HeightAt(top, x);
        return y * h.den >= h.num;
    });
}

// One run of `thickness` pixels a column, starting at the polyline's height rounded half
// down the picture; the run grows downwards, so every column holds exactly that many.
void DrawLine(Raster& r, std::span<const Point> line, int thickness, Colour c) {
    for (int x = 0; x < Raster::kWidth; ++x) {
        Height h = HeightAt(line, x);
        int first = FloorDiv(2 * h.num + h.den, 2 * h.den);
        for (int y = first; y < first + thickness; ++y)
            if (y >= 0 && y < Raster::kHeight) r.Set(x, y, c);
    }
}

const Point kLeftMountain[] = {{59, 36}, {-21, 144}, {128, 144}};
const Point kRightMountain[] = {{150, 29}, {83, 144}, {283, 144}};
const Point kLeftSnow[] = {{59, 36}, {76, 64}, {65, 60}, {57, 65}, {42, 59}};
// The lower-left corner lies a little outside the mountain's flank: a wedge of snow stands
// against the sky there, as drawn.
const Point kRightSnow[] = {{150, 29}, {177, 61}, {160, 56}, {147, 65}, {137, 57}, {126, 61}};
const Point kHills[] = {{0, 105},  {41, 94},   {76, 105},  {110, 112},
                        {160, 99}, {182, 101}, {209, 101}, {239, 97}};
const Point kForeground[] = {{0, 127},   {60, 117},  {89, 125}, {98, 125},
                             {134, 119}, {196, 116}, {239, 125}};

const Point kSeaTop[] = {{0, 62}, {239, 62}};
const Point kSwell[] = {{0, 74}, {51, 71}, {105, 73}, {198, 88}, {239, 83}};
const Point kSurf[] = {{0, 93}, {42, 85}, {94, 86}, {143, 106}, {180, 113}, {239, 106}};
const Point kBeach[] = {{0, 103}, {54, 95}, {105, 100}, {146, 119}, {195, 123}, {239, 116}};

} // namespace

Raster DrawMountains() {
    Raster r;
    FillSky(r, {0x97D3EE, 0xEFF3EA});
    FillDisc(r, 174, 17, 30, 0xFFF1AB);
    FillPolygon(r, kLeftMountain, 0x366280);
    FillPolygon(r, kRightMountain, 0x366280);
    FillPolygon(r, kLeftSnow, 0xF0F9F8);
    FillPolygon(r, kRightSnow, 0xECF6F6);
    FillBand(r, kHills, 0x247066);
    FillBand(r, kForeground, 0x1B504B);
    return r;
}

Raster DrawCoast() {
    Raster r;
    FillSky(r, {0xFED9AE, 0x7FD2D6});
    FillDisc(r, 161, 19, 36, 0xFFF7AF);
    FillBand(r, kSeaTop, 0x2496AB);
    DrawLine(r, kSwell, 1, 0x69C5D0);
    DrawLine(r, kSurf, 2, 0xE1F6EE);
    FillBand(r, kBeach, 0xEEC57F);
    return r;
}

} // namespace pictures
