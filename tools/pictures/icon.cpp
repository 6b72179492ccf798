#include "icon.h"

#include <algorithm>
#include <optional>
#include <span>
#include <sstream>
#include <variant>

namespace pictures {

namespace {

// The icon is laid out on a 256-unit square, the SVG's view box; every point is a whole unit.
constexpr int kUnits = 256;

struct Point {
    int x, y;
};

struct Polygon {
    std::vector<Point> points;
};

struct Circle {
    Point centre;
    int radius;
};

struct Shape {
    std::uint32_t colour; // 0xRRGGBB
    std::variant<Polygon, Circle> form;
};

// The tile every shape is clipped to: a square with rounded corners, inset from the edge as
// icon themes expect.
constexpr int kTileLeft = 16, kTileRight = 240, kTileRadius = 40;

// A band from a line across the tile down past its bottom edge.
Polygon Band(std::vector<Point> top) {
    top.push_back({kTileRight, kTileRight});
    top.push_back({kTileLeft, kTileRight});
    return {std::move(top)};
}

// Back to front, in the catalogue's colours: sky, sun, the two peaks and their snow, the
// hills and the ground before them.
std::vector<Shape> Scene() {
    return {
        {0x97D3EE, Polygon{{{16, 16}, {240, 16}, {240, 240}, {16, 240}}}},
        {0xFFF1AB, Circle{{190, 66}, 24}},
        {0x366280, Polygon{{{88, 80}, {160, 208}, {16, 208}}}},
        {0x366280, Polygon{{{164, 96}, {236, 208}, {92, 208}}}},
        {0xF0F9F8, Polygon{{{88, 80}, {106, 112}, {96, 104}, {88, 114}, {80, 104}, {70, 112}}}},
        {0xECF6F6,
         Polygon{{{164, 96}, {182, 124}, {172, 118}, {164, 128}, {156, 118}, {146, 124}}}},
        {0x247066, Band({{16, 176}, {64, 164}, {112, 178}, {160, 168}, {208, 160}, {240, 166}})},
        {0x1B504B, Band({{16, 204}, {72, 194}, {128, 206}, {184, 196}, {240, 202}})},
    };
}

// A sample point, in units times `scale`: all tests below multiply through instead of dividing.
struct Sample {
    std::int64_t x, y, scale;
};

bool Covers(const Polygon& p, Sample s) {
    bool inside = false;
    const std::vector<Point>& v = p.points;
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        std::int64_t ax = v[i].x * s.scale, ay = v[i].y * s.scale;
        std::int64_t bx = v[j].x * s.scale, by = v[j].y * s.scale;
        if ((ay > s.y) == (by > s.y)) continue;
        // s.x < ax + (s.y - ay) * (bx - ax) / (by - ay), multiplied through by by - ay.
        std::int64_t lhs = (s.x - ax) * (by - ay), rhs = (s.y - ay) * (bx - ax);
        if (by > ay ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

bool Covers(const Circle& c, Sample s) {
    std::int64_t dx = s.x - c.centre.x * s.scale, dy = s.y - c.centre.y * s.scale;
    std::int64_t r = c.radius * s.scale;
    return dx * dx + dy * dy < r * r;
}

// Inside the square, and inside the quarter circle of whichever corner the sample is in.
bool InTile(Sample s) {
    auto clamp = [&](std::int64_t v) {
        return std::clamp(v, (kTileLeft + kTileRadius) * s.scale,
                          (kTileRight - kTileRadius) * s.scale);
    };
    if (s.x < kTileLeft * s.scale || s.x >= kTileRight * s.scale || s.y < kTileLeft * s.scale ||
        s.y >= kTileRight * s.scale)
        return false;
    return Covers(Circle{{0, 0}, kTileRadius}, {s.x - clamp(s.x), s.y - clamp(s.y), s.scale});
}

// The colour of the front-most shape at the sample, or none outside the tile.
std::optional<std::uint32_t> ColourAt(const std::vector<Shape>& scene, Sample s) {
    if (!InTile(s)) return std::nullopt;
    std::uint32_t colour = 0;
    for (const Shape& shape : scene)
        if (std::visit([&](const auto& form) { return Covers(form, s); }, shape.form))
            colour = shape.colour;
    return colour;
}

// The pixel's samples averaged: alpha is the share of them inside the tile, the colour the mean
// of those inside, each rounded to the nearest.
void Shade(const std::vector<Shape>& scene, int size, int px, int py, int per_side,
           std::uint8_t* out) {
    const std::int64_t scale = 2LL * size * per_side;
    std::int64_t sum[3] = {}, inside = 0;
    for (int sy = 0; sy < per_side; ++sy)
        for (int sx = 0; sx < per_side; ++sx) {
            Sample s{(2LL * (px * per_side + sx) + 1) * kUnits,
                     (2LL * (py * per_side + sy) + 1) * kUnits, scale};
            std::optional<std::uint32_t> c = ColourAt(scene, s);
            if (!c) continue;
            ++inside;
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += *c >> (16 - 8 * ch) & 0xFF;
        }
    const std::int64_t all = std::int64_t(per_side) * per_side;
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = inside ? std::uint8_t((sum[ch] + inside / 2) / inside) : 0;
    out[3] = std::uint8_t((inside * 255 + all / 2) / all);
}

std::string Hex(std::uint32_t colour) {
    std::ostringstream text;
    text << '#' << std::hex;
    text.width(6);
    text.fill('0');
    text << colour;
    return text.str();
}

void WriteForm(std::ostream& out, const Polygon& p, const std::string& fill) {
    out << "    <polygon fill=\"" << fill << "\" points=\"";
    for (std::size_t i = 0; i < p.points.size(); ++i)
        out << (i ? " " : "") << p.points[i].x << ',' << p.points[i].y;
    out << "\"/>\n";
}

void WriteForm(std::ostream& out, const Circle& c, const std::string& fill) {
    out << "    <circle fill=\"" << fill << "\" cx=\"" << c.centre.x << "\" cy=\"" << c.centre.y
        << "\" r=\"" << c.radius << "\"/>\n";
}

} // namespace

std::vector<std::uint8_t> DrawIcon(int size) {
    const std::vector<Shape> scene = Scene();
    // At least 1024 samples across the icon, 4 x 4 a pixel at the least: a 16-pixel icon's
    // edges get as fine a grey scale as a large one's.
    const int per_side = std::max(4, 1024 / size);
    std::vector<std::uint8_t> rgba(std::size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            Shade(scene, size, x, y, per_side, &rgba[(std::size_t(y) * size + x) * 4]);
    return rgba;
}

std::string IconSvg() {
    const int tile = kTileRight - kTileLeft;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kUnits << "\" height=\""
        << kUnits << "\" viewBox=\"0 0 " << kUnits << ' ' << kUnits << "\">\n"
        << "  <clipPath id=\"tile\">\n"
        << "    <rect x=\"" << kTileLeft << "\" y=\"" << kTileLeft << "\" width=\"" << tile
        << "\" height=\"" << tile << "\" rx=\"" << kTileRadius << "\"/>\n"
        << "  </clipPath>\n"
        << "  <g clip-path=\"url(#tile)\">\n";
    for (const Shape& shape : Scene())
        std::visit([&](const auto& form) { WriteForm(out, form, Hex(shape.colour)); }, shape.form);
    out << "  </g>\n</svg>\n";
    return out.str();
}

} // namespace pictures
