// The two illustrations against their recipe: the sky's colours row by row, the suns' size and
// isolation, the coast's line thicknesses, the snow standing over the sky, and nothing drawn
// in a colour the recipe does not name.
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

using pictures::Colour;
using pictures::Raster;

namespace {

constexpr int kW = Raster::kWidth, kH = Raster::kHeight;

struct Square {
    int left, top, size;
};

struct Recipe {
    const char* name;
    Raster (*draw)();
    Colour sky_top, sky_bottom;
    int sky_rows; // the sky may show in rows 0 .. sky_rows - 1
    Colour sun;
    Square sun_square;
    std::vector<Colour> fills; // besides the sun
};

const Recipe kMountains{.name = "Mountains",
                        .draw = pictures::DrawMountains,
                        .sky_top = 0x97D3EE,
                        .sky_bottom = 0xEFF3EA,
                        .sky_rows = kH,
                        .sun = 0xFFF1AB,
                        .sun_square = {174, 17, 30},
                        .fills = {0x366280, 0xF0F9F8, 0xECF6F6, 0x247066, 0x1B504B}};
const Recipe kCoast{.name = "Coast",
                    .draw = pictures::DrawCoast,
                    .sky_top = 0xFED9AE,
                    .sky_bottom = 0x7FD2D6,
                    .sky_rows = 62,
                    .sun = 0xFFF7AF,
                    .sun_square = {161, 19, 36},
                    .fills = {0x2496AB, 0x69C5D0, 0xE1F6EE, 0xEEC57F}};

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

// Rounded towards minus infinity, so a falling channel lands below its exact value.
Colour SkyOfRow(const Recipe& r, int y) {
    Colour c = 0;
    for (int shift : {16, 8, 0}) {
        double top = r.sky_top >> shift & 0xFF, bottom = r.sky_bottom >> shift & 0xFF;
        c |= Colour(top + std::floor((bottom - top) * y / 144.0)) << shift;
    }
    return c;
}

bool IsSky(const Recipe& r, const Raster& p, int x, int y) {
    return y < r.sky_rows && p.At(x, y) == SkyOfRow(r, y);
}

class Picture : public testing::TestWithParam<Recipe> {
protected:
    const Recipe& recipe = GetParam();
    const Raster picture = recipe.draw();
};

TEST_P(Picture, HoldsOnlyItsFillsAndTheSkyOfEachRow) {
    std::vector<Colour> fills = recipe.fills;
    fills.push_back(recipe.sun);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            Colour c = picture.At(x, y);
            bool fill = std::find(fills.begin(), fills.end(), c) != fills.end();
            ASSERT_TRUE(fill || IsSky(recipe, picture, x, y))
                << std::hex << c << " at " << std::dec << x << "," << y;
        }
}

// The disc's extent is exactly its square, every row a centred run and the rows mirrored top
// to bottom, with the square's corners left to the sky.
TEST_P(Picture, SunIsARoundDiscFillingItsSquare) {
    const Square& s = recipe.sun_square;
    int top = kH, bottom = -1;
    std::vector<int> widths;
    for (int y = 0; y < kH; ++y) {
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < kW; ++x)
            if (picture.At(x, y) == recipe.sun) {
                if (first < 0) first = x;
                last = x, ++count;
            }
        if (count == 0) continue;
        top = std::min(top, y), bottom = y;
        EXPECT_EQ(count, last - first + 1) << "row " << y << " is not one run";
        EXPECT_EQ(first - s.left, s.left + s.size - 1 - last) << "row " << y << " is off centre";
        widths.push_back(count);
    }
    EXPECT_EQ(top, s.top);
    EXPECT_EQ(bottom, s.top + s.size - 1);
    EXPECT_EQ(*std::max_element(widths.begin(), widths.end()), s.size);
    EXPECT_TRUE(std::equal(widths.begin(), widths.end(), widths.rbegin()));
    EXPECT_TRUE(IsSky(recipe, picture, s.left, s.top));
}

TEST_P(Picture, SunTouchesNothingButTheSky) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (picture.At(x, y) != recipe.sun) continue;
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx) {
                    if (nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
                    EXPECT_TRUE(picture.At(nx, ny) == recipe.sun || IsSky(recipe, picture, nx, ny))
                        << nx << "," << ny << " next to the sun";
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Both, Picture, testing::Values(kMountains, kCoast),
                         [](const auto& info) { return std::string(info.param.name); });

struct Probe {
    int x, y;
    Colour colour;
    bool holds; // false: the pixel must be anything but this colour
    const char* what;
};

// The recipe's checkpoints, a pixel inside each shape, and corners of the bands and lines: a
// corner's pixel belongs to its band or line, the one above it does not.
const Probe kMountainProbes[] = {
    {0, 0, 0x97D3EE, true, "sky, top row"},
    {0, 60, 0xBBE0EC, true, "sky, row 60"},
    {189, 32, 0xFFF1AB, true, "sun"},
    {59, 80, 0x366280, true, "left mountain"},
    {200, 90, 0x366280, true, "right mountain"},
    {59, 50, 0xF0F9F8, true, "left cap"},
    {150, 45, 0xECF6F6, true, "right cap"},
    {41, 94, 0x247066, true, "hill corner"},
    {41, 93, 0x247066, false, "above a hill corner"},
    {110, 112, 0x247066, true, "hill corner"},
    {110, 111, 0x247066, false, "above a hill corner"},
    {239, 97, 0x247066, true, "hill corner at the right edge"},
    {60, 117, 0x1B504B, true, "foreground corner"},
    {60, 116, 0x1B504B, false, "above a foreground corner"},
    {196, 116, 0x1B504B, true, "foreground corner"},
    {196, 115, 0x1B504B, false, "above a foreground corner"},
    {120, 140, 0x1B504B, true, "foreground"},
};

const Probe kCoastProbes[] = {
    {0, 0, 0xFED9AE, true, "sky, top row"},
    {0, 61, 0xC8D6BE, true, "sky, last row"},
    {0, 62, 0x2496AB, true, "sea, first row"},
    {178, 36, 0xFFF7AF, true, "sun"},
    {51, 71, 0x69C5D0, true, "swell corner"},
    {51, 70, 0x69C5D0, false, "above a swell corner"},
    {198, 88, 0x69C5D0, true, "swell corner"},
    {25, 73, 0x69C5D0, true, "swell at 72.53, rounded"},
    {42, 85, 0xE1F6EE, true, "surf corner"},
    {42, 86, 0xE1F6EE, true, "surf corner's second pixel"},
    {42, 84, 0xE1F6EE, false, "above a surf corner"},
    {180, 113, 0xE1F6EE, true, "surf corner"},
    {54, 95, 0xEEC57F, true, "beach corner"},
    {54, 94, 0xEEC57F, false, "above a beach corner"},
    {195, 123, 0xEEC57F, true, "beach corner"},
    {195, 122, 0xEEC57F, false, "above a beach corner"},
    {120, 140, 0xEEC57F, true, "beach"},
};

TEST(Pictures, ProbesHoldTheirColours) {
    const std::pair<Raster, std::span<const Probe>> cases[] = {
        {pictures::DrawMountains(), kMountainProbes}, {pictures::DrawCoast(), kCoastProbes}};
    for (const auto& [picture, probes] : cases)
        for (const Probe& p : probes)
            EXPECT_EQ(picture.At(p.x, p.y) == p.colour, p.holds)
                << p.what << " at " << p.x << "," << p.y << ": " << std::hex
                << picture.At(p.x, p.y);
}

// Each line is one unbroken run a column: one pixel for the swell, two for the surf.
TEST(Coast, SwellIsOnePixelAndSurfTwoPixelsThickInEveryColumn) {
    const Raster coast = pictures::DrawCoast();
    for (auto [colour, thickness] : {std::pair{0x69C5D0u, 1}, std::pair{0xE1F6EEu, 2}})
        for (int x = 0; x < kW; ++x) {
            std::vector<int> rows;
            for (int y = 0; y < kH; ++y)
                if (coast.At(x, y) == colour) rows.push_back(y);
            ASSERT_EQ(int(rows.size()), thickness) << std::hex << colour << " column " << x;
            EXPECT_EQ(rows.back() - rows.front(), thickness - 1) << "column " << x;
        }
}

TEST(Coast, LinesStayInTheSeaClearOfTheBeach) {
    const Raster coast = pictures::DrawCoast();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            Colour c = coast.At(x, y);
            if (c != 0x69C5D0 && c != 0xE1F6EE) continue;
            for (int ny = y - 1; ny <= std::min(kH - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(kW - 1, x + 1); ++nx)
                    EXPECT_NE(coast.At(nx, ny), 0xEEC57Fu) << x << "," << y << " meets the beach";
            EXPECT_GE(y, 62);
        }
}

// The right cap's lower-left corner lies outside the mountain's flank: there, going right,
// a row meets sky, the cap, sky again and only then the mountain.
TEST(Mountains, RightCapStandsOverTheSkyAtItsLowerLeft) {
    const Raster mountains = pictures::DrawMountains();
    for (int y : {59, 60}) {
        std::vector<char> runs;
        for (int x = 110; x <= 134; ++x) {
            Colour c = mountains.At(x, y);
            char kind = c == 0xECF6F6                        ? 'S'
                        : c == 0x366280                      ? 'M'
                        : IsSky(kMountains, mountains, x, y) ? '.'
                                                             : '?';
            if (runs.empty() || runs.back() != kind) runs.push_back(kind);
        }
        EXPECT_EQ(std::string(runs.begin(), runs.end()), ".S.M") << "row " << y;
    }
}

} // namespace
