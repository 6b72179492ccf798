// The program's units on a denser screen: where unit edges land, which unit a device pixel
// belongs to, how the scaling canvas draws rectangles, lines, dots and pictures, and which
// Xft.dpi values count.
#include "canvas.h"
#include "scale.h"
#include "x11_density.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pl::Side;
using pl::soft::Scale;
using pl::soft::ScaledCanvas;

std::string Str(const TRect& r) {
    std::ostringstream out;
    out << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
    return out.str();
}

struct EdgeCase {
    int dpi, unit, device;
};

// round(u·s) with halves up; 72 dpi is no screen denser than the units, so it is 1.
const EdgeCase kEdges[] = {
    {96, 0, 0},      {96, 7, 7},      {96, -3, -3},  {144, 1, 2},    {144, 2, 3},     {144, 3, 5},
    {144, 540, 810}, {144, 294, 441}, {144, -1, -1}, {192, 5, 10},   {192, 294, 588}, {120, 2, 3},
    {120, 6, 8},     {168, 1, 2},     {168, 3, 5},   {72, 540, 540},
};

TEST(Scale, PutsUnitEdgesAtRoundedDevicePlaces) {
    for (const EdgeCase& c : kEdges)
        EXPECT_EQ(Scale(c.dpi).ToDevice(c.unit), c.device) << c.dpi << " dpi, unit " << c.unit;
}

// Every device pixel lies in the span of exactly the unit ToUnit names, so that a pointer on
// any pixel of a control is on the control; and a line is round(s) thick.
TEST(Scale, GivesEveryDevicePixelToTheUnitWhoseSpanHoldsIt) {
    for (int dpi : {96, 110, 120, 144, 168, 192, 200, 288}) {
        const Scale s(dpi);
        for (int x = -50; x < 1200; ++x) {
            const int u = s.ToUnit(x);
            ASSERT_LE(s.ToDevice(u), x) << dpi << " dpi, pixel " << x;
            ASSERT_LT(x, s.ToDevice(u + 1)) << dpi << " dpi, pixel " << x;
        }
        EXPECT_EQ(s.Line(), (dpi * 2 + 96) / 192) << dpi << " dpi";
    }
}

// The fewest units whose device span holds a text measured in device pixels, wherever it
// starts: a label sized to its text in units shows all of it.
TEST(Scale, UnitsHoldingADeviceLengthHoldItAtAnyPlace) {
    for (int dpi : {96, 120, 144, 192, 200}) {
        const Scale s(dpi);
        for (int device = 0; device < 300; ++device) {
            const int units = s.UnitsHolding(device);
            if (units > 0) {
                ASSERT_LT((units - 1) * dpi, device * 96) << dpi << " dpi: not the fewest";
            }
            for (int left = 0; left < 12; ++left)
                ASSERT_GE(s.ToDevice(left + units) - s.ToDevice(left), device)
                    << dpi << " dpi, " << device << " px from unit " << left;
        }
    }
}

// A block of white device pixels, and the box of what a drawing turned to ink.
class Block {
public:
    explicit Block(TRect area) : area_(area), pixels_(std::size_t(area.Width()) * area.Height()) {
        std::fill(pixels_.begin(), pixels_.end(), clWhite);
    }
    pl::soft::PixelBlock Pixels() { return {pixels_.data(), area_}; }
    std::uint32_t At(int x, int y) const {
        return pixels_[std::size_t(y - area_.Top) * area_.Width() + (x - area_.Left)];
    }
    TRect Inked() const {
        TRect ink;
        for (int y = area_.Top; y < area_.Bottom; ++y)
            for (int x = area_.Left; x < area_.Right; ++x)
                if (At(x, y) != clWhite) ink = ink.Union(Bounds(x, y, 1, 1));
        return ink;
    }

private:
    TRect area_;
    std::vector<std::uint32_t> pixels_;
};

const TRect kArea{-4, -4, 120, 80};
const TRect kBox = Bounds(1, 1, 11, 7); // at 1.5: device (2,2)-(18,12)

struct FillCase {
    const char* name;
    int dpi;
    TRect unit, device;
};

// An area goes by its edges; a one-unit line is round(s) thick from its first edge, though
// its edges alone would make it one or two pixels at 1.5.
const FillCase kFills[] = {
    {"Area", 144, {1, 1, 4, 3}, {2, 2, 6, 5}},
    {"AreaAt2", 192, {1, 1, 4, 3}, {2, 2, 8, 6}},
    {"LineOnANarrowUnit", 144, {1, 1, 2, 5}, {2, 2, 4, 8}},
    {"LineOnAWideUnit", 144, {2, 1, 3, 5}, {3, 2, 5, 8}},
    {"Row", 144, {1, 2, 6, 3}, {2, 3, 9, 5}},
    {"Unscaled", 96, {1, 2, 6, 3}, {1, 2, 6, 3}},
};

TEST(ScaledCanvas, FillsAreasByTheirEdgesAndLinesRoundSThick) {
    for (const FillCase& c : kFills) {
        Block block(kArea);
        pl::soft::PixelBlock pixels = block.Pixels();
        ScaledCanvas(pixels, Scale(c.dpi)).FillRect(c.unit, clBlack);
        EXPECT_EQ(block.Inked(), c.device) << c.name << ": " << Str(block.Inked());
    }
}

struct RingCase {
    const char* name;
    int dpi, depth;
    Side side;
    TRect device;
};

// Rings of the box's own device edges moved in by whole lines of round(s) pixels.
const RingCase kRings[] = {
    {"OuterTop", 144, 0, Side::Top, {2, 2, 18, 4}},
    {"OuterRight", 144, 0, Side::Right, {16, 2, 18, 12}},
    {"SecondLeft", 144, 1, Side::Left, {4, 4, 6, 10}},
    {"ThirdBottom", 144, 2, Side::Bottom, {6, 6, 14, 8}},
    {"SecondBottomAt2", 192, 1, Side::Bottom, {4, 12, 22, 14}},
    {"SecondTopUnscaled", 96, 1, Side::Top, {2, 2, 11, 3}},
};

TEST(ScaledCanvas, DrawsEachRingOfABoxWholeLinesThick) {
    for (const RingCase& c : kRings) {
        Block block(kArea);
        pl::soft::PixelBlock pixels = block.Pixels();
        ScaledCanvas(pixels, Scale(c.dpi)).FillRingSide(kBox, c.depth, c.side, clBlack);
        EXPECT_EQ(block.Inked(), c.device) << c.name << ": " << Str(block.Inked());
    }
    Block block(kArea);
    pl::soft::PixelBlock pixels = block.Pixels();
    ScaledCanvas(pixels, Scale(144)).FillInsideRing(kBox, 2, clBlack);
    EXPECT_EQ(block.Inked(), (TRect{6, 6, 14, 8})) << "inside the third ring";
}

// Dots of round(s) × round(s), every other one by the unit's x + y, as at scale 1.
TEST(ScaledCanvas, DotsARingInWholeLineSquares) {
    Block block(kArea);
    pl::soft::PixelBlock pixels = block.Pixels();
    ScaledCanvas(pixels, Scale(192)).DotRing(kBox, 0, clBlack);
    EXPECT_EQ(block.Inked(), (TRect{2, 2, 24, 16}));
    for (int x = 2; x < 24; ++x) {
        const bool inked = (x / 2) % 2 == 1; // the dot of unit x / 2, unit y 1
        EXPECT_EQ(block.At(x, 2) == clBlack, inked) << "top row, x " << x;
        EXPECT_EQ(block.At(x, 3) == clBlack, inked) << "top row, x " << x;
    }
    EXPECT_EQ(block.At(2, 4), clWhite) << "the left column's second dot is off";
    EXPECT_EQ(block.At(2, 6), clBlack) << "the left column's third dot is on";
}

// Nearest neighbour: each source pixel fills the device span of its unit, hard-edged.
TEST(ScaledCanvas, EnlargesPicturesPixelForSpan) {
    const std::uint32_t source[] = {0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666};
    const pl::PixelView picture{3, 2, source, false};
    for (int dpi : {96, 144, 192, 200}) {
        const Scale s(dpi);
        Block block(kArea);
        pl::soft::PixelBlock pixels = block.Pixels();
        ScaledCanvas(pixels, s).DrawPixels({1, 1}, picture);
        EXPECT_EQ(block.Inked(), s.ToDevice(Bounds(1, 1, 3, 2))) << dpi << " dpi";
        for (int y = s.ToDevice(1); y < s.ToDevice(3); ++y)
            for (int x = s.ToDevice(1); x < s.ToDevice(4); ++x)
                ASSERT_EQ(block.At(x, y), source[(s.ToUnit(y) - 1) * 3 + s.ToUnit(x) - 1])
                    << dpi << " dpi, pixel " << x << "," << y;
    }
}

// Clipped by the unit clip's device area, whatever is drawn.
TEST(ScaledCanvas, KeepsToTheClip) {
    Block block(kArea);
    pl::soft::PixelBlock pixels = block.Pixels();
    ScaledCanvas canvas(pixels, Scale(144));
    canvas.SetClip({2, 2, 5, 4});
    canvas.FillRect({0, 0, 20, 20}, clBlack);
    canvas.FillRingSide(kBox, 0, Side::Left, clBlack);
    EXPECT_EQ(block.Inked(), (TRect{3, 3, 8, 6}));
}

struct DpiCase {
    const char* name;
    const char* resources;
    int dpi;
};

const DpiCase kDpis[] = {
    {"None", "", 96},
    {"Others", "Xft.antialias:\t1\nXft.hinting:\t1\n", 96},
    {"AsXrdbWritesIt", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
    {"Spaced", "  Xft.dpi :  144  \n", 144},
    {"LastLine", "Xft.dpi:\t192", 192},
    {"Fraction", "Xft.dpi:\t143.6\n", 144},
    {"HalfRoundsUp", "Xft.dpi: 143.5\n", 144},
    {"BelowAHalf", "Xft.dpi: 144.4999\n", 144},
    {"TrailingPoint", "Xft.dpi: 144.\n", 144},
    {"LeadingPoint", "Xft.dpi: .5\n", 96},
    {"OnlyAPoint", "Xft.dpi: .\n", 96},
    {"Exponent", "Xft.dpi: 1.92e2\n", 96},
    {"TwoPoints", "Xft.dpi: 14.4.0\n", 96},
    {"Huge", "Xft.dpi: 99999999999999999999\n", 96},
    {"LaterWins", "Xft.dpi: 120\nXft.dpi: 192\n", 192},
    {"Unit", "Xft.dpi: 96\n", 96},
    {"BelowOne", "Xft.dpi: 72\n", 96},
    {"Negative", "Xft.dpi: -192\n", 96},
    {"Letters", "Xft.dpi: 19x2\n", 96},
    {"Empty", "Xft.dpi:\n", 96},
    {"NotANumber", "Xft.dpi: nan\n", 96},
    {"Absurd", "Xft.dpi: 1920\n", 96},
    {"OtherName", "Xft.dpiX: 192\nmy.Xft.dpi: 192\n", 96},
    {"CarriageReturns", "Xft.dpi: 192\r\n", 192},
};

TEST(XftDpi, TakesThePlainNumberAndCountsEverythingElseAsUnset) {
    for (const DpiCase& c : kDpis)
        EXPECT_EQ(pl::x11::XftDpi(c.resources), c.dpi) << c.name;
}

// The largest density at which 540 x 294 units fit the room, never above the desktop's nor
// below 96.
struct FitCase {
    const char* name;
    int dpi;
    pl::x11::Room room;
    int fitting;
};

const FitCase kFits[] = {
    {"Fits", 192, {1280, 1000}, 192},
    {"Exactly", 192, {1080, 588}, 192},
    {"OnePixelShort", 192, {1079, 588}, 191},
    {"Fractional", 144, {809, 441}, 143},
    {"TooShortAtAnyDensity", 192, {1280, 200}, 96},
    {"NoRoom", 192, {0, 0}, 96},
    {"AlreadyOne", 96, {100, 100}, 96},
};

TEST(FittingDpi, TakesTheLargestDensityAtWhichTheWindowFits) {
    for (const FitCase& c : kFits)
        EXPECT_EQ(pl::x11::FittingDpi(c.dpi, 540, 294, c.room), c.fitting) << c.name;
}

} // namespace
