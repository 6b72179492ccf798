// FreeType text through real fontconfig and FreeType, no display: whatever face fontconfig
// hands over (scalable, bitmap-only, or scalable with bitmap strikes) measures and draws
// inside its text box and never outside the target. fontconfig reads FONTCONFIG_FILE once,
// when it starts, so ctest runs this binary once per configuration in tests/fonts; the tests
// that describe one configuration skip under the others.
#include "canvas.h"
#include "failure.h"
#include "text.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using pl::soft::FontEngine;
using pl::soft::FreeTypeFont;

enum class Config { System, BitmapOnly, BitmapStrikes, None };

Config Configured() {
    const char* file = std::getenv("FONTCONFIG_FILE");
    if (!file) return Config::System;
    std::string_view name(file);
    name = name.substr(name.find_last_of('/') + 1);
    if (name == "bitmap-only.conf") return Config::BitmapOnly;
    if (name == "bitmap-strikes.conf") return Config::BitmapStrikes;
    if (name == "no-fonts.conf") return Config::None;
    return Config::System;
}

#define ONLY_WITH(config)                                                                          \
    if (Configured() != (config)) GTEST_SKIP() << "for another FONTCONFIG_FILE (see ctest)"

constexpr TColor kPaper = 0xFFFFFF, kInk = 0x000000;
constexpr std::uint32_t kGuard = 0x5A5A5A;

// A target block with guard pixels before and after it in the same allocation, placed away
// from the origin so that client coordinates and block coordinates differ.
class Target {
public:
    explicit Target(TRect area)
        : area_(area), memory_(2 * kMargin + std::size_t(area.Width()) * area.Height(), kGuard) {
        std::fill(memory_.begin() + kMargin, memory_.end() - kMargin, kPaper);
    }
    pl::soft::PixelBlock Block() { return {memory_.data() + kMargin, area_}; }
    bool GuardsIntact() const {
        auto guard = [](std::uint32_t p) { return p == kGuard; };
        return std::all_of(memory_.begin(), memory_.begin() + kMargin, guard) &&
               std::all_of(memory_.end() - kMargin, memory_.end(), guard);
    }
    std::uint32_t At(int x, int y) {
        return memory_[kMargin + std::size_t(y - area_.Top) * area_.Width() + (x - area_.Left)];
    }
    // The smallest box holding every pixel the text touched.
    TRect Ink() {
        TRect ink;
        for (int y = area_.Top; y < area_.Bottom; ++y)
            for (int x = area_.Left; x < area_.Right; ++x)
                if (At(x, y) != kPaper) ink = ink.Union(Bounds(x, y, 1, 1));
        return ink;
    }
    // Pixels neither paper nor full ink: antialiased edges.
    int Greys() {
        int n = 0;
        for (int y = area_.Top; y < area_.Bottom; ++y)
            for (int x = area_.Left; x < area_.Right; ++x)
                n += At(x, y) != kPaper && At(x, y) != kInk;
        return n;
    }

private:
    static constexpr std::size_t kMargin = 4096;
    TRect area_;
    std::vector<std::uint32_t> memory_;
};

struct Sample {
    pl::FontSpec spec;
    std::string_view text;
};

const Sample kSamples[] = {
    {{"Segoe UI", -13, false}, "Lumenvaldora"},
    {{"Segoe UI", -13, false}, "Show details"},
    {{"Segoe UI", -24, true}, "Lumenvaldora"},
    {{"Segoe UI", -24, true}, "Show details"},
};

class Fonts : public testing::Test {
protected:
    void SetUp() override { pl::ClearFailure(); }
    void TearDown() override { pl::ClearFailure(); }

    const FreeTypeFont& Make(const pl::FontSpec& spec) {
        fonts_.push_back(engine_.Create(spec));
        return static_cast<const FreeTypeFont&>(*fonts_.back());
    }

    // The text drawn at `origin` on its own target; returns the box it took.
    TRect DrawAlone(const Sample& s, Target& target, TPoint origin) {
        const FreeTypeFont& font = Make(s.spec);
        TRect box = Bounds(origin.X, origin.Y, font.TextWidth(s.text), font.Metrics().Height());
        pl::soft::PixelBlock block = target.Block();
        font.Draw(block, block.area, origin, s.text, kInk);
        return box;
    }

    FontEngine engine_;
    std::vector<std::unique_ptr<pl::Font>> fonts_; // before the engine goes
};

const TRect kArea = Bounds(40, 30, 400, 80);

TEST_F(Fonts, EachSampleInksInsideItsBox) {
    if (Configured() == Config::None) GTEST_SKIP() << "no fonts to draw with";
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(std::string(s.text) + " at " + std::to_string(s.spec.height));
        Target target(kArea);
        TRect box = DrawAlone(s, target, {kArea.Left + 10, kArea.Top + 10});
        EXPECT_GT(box.Width(), 0);
        EXPECT_GT(box.Height(), 0);
        TRect ink = target.Ink();
        EXPECT_FALSE(ink.IsEmpty());
        EXPECT_EQ(ink.Union(box), box)
            << "ink " << ink.Left << "," << ink.Top << "-" << ink.Right << "," << ink.Bottom;
        EXPECT_TRUE(target.GuardsIntact());
        EXPECT_FALSE(pl::Failed()) << pl::FailureMessage();
    }
}

// Across each edge and corner of the target, and clipped to a part of it.
TEST_F(Fonts, NothingLandsOutsideTheTargetOrTheClip) {
    const TPoint kOrigins[] = {{kArea.Left - 30, kArea.Top + 20},   {kArea.Right - 30, kArea.Top},
                               {kArea.Left + 20, kArea.Top - 10},   {kArea.Left, kArea.Bottom - 8},
                               {kArea.Right - 5, kArea.Bottom - 5}, {-1000, -1000}};
    const TRect clip = Bounds(kArea.Left + 50, kArea.Top + 5, 60, 20);
    for (const Sample& s : kSamples) {
        const FreeTypeFont& font = Make(s.spec);
        Target whole(kArea), clipped(kArea);
        for (TPoint origin : kOrigins) {
            font.Draw(whole.Block(), kArea, origin, s.text, kInk);
            font.Draw(clipped.Block(), clip, origin, s.text, kInk);
            font.Draw(clipped.Block(), clip, {clip.Left - 3, clip.Top - 2}, s.text, kInk);
        }
        EXPECT_TRUE(whole.GuardsIntact());
        EXPECT_TRUE(clipped.GuardsIntact());
        EXPECT_EQ(clipped.Ink().Union(clip), clip);
    }
}

// At a scale a font is rasterised at the device size and measures in the fewest units that
// hold it, ascent and descent each, so that a label's box, wherever it lies, holds its text.
TEST_F(Fonts, AtAScaleMeasureInUnitsThatHoldTheDeviceText) {
    if (Configured() == Config::None) GTEST_SKIP() << "no fonts to draw with";
    for (int dpi : {144, 192}) {
        const pl::soft::Scale scale(dpi);
        FontEngine engine(scale);
        for (const Sample& s : kSamples) {
            SCOPED_TRACE(std::string(s.text) + " at " + std::to_string(s.spec.height) + ", " +
                         std::to_string(dpi) + " dpi");
            const auto made = engine.Create(s.spec);
            const auto& font = static_cast<const FreeTypeFont&>(*made);
            const pl::TextMetrics device = font.DeviceMetrics();
            EXPECT_EQ(font.TextWidth(s.text), scale.UnitsHolding(font.DeviceWidth(s.text)));
            EXPECT_EQ(font.Metrics().ascent, scale.UnitsHolding(device.ascent));
            EXPECT_EQ(font.Metrics().descent, scale.UnitsHolding(device.descent));
            if (Configured() == Config::System) {
                EXPECT_NEAR(device.Height(), scale.Factor() * Make(s.spec).Metrics().Height(), 2)
                    << "not drawn at the device size";
            }
            const TPoint at{31, 23}; // odd: its device place is rounded
            const TRect box = Bounds(at.X, at.Y, font.TextWidth(s.text), font.Metrics().Height());
            Target target(kArea);
            pl::soft::PixelBlock block = target.Block();
            pl::soft::ScaledCanvas(block, scale).DrawText(at, s.text, font, kInk);
            const TRect ink = target.Ink(), shown = scale.ToDevice(box);
            EXPECT_FALSE(ink.IsEmpty());
            EXPECT_EQ(ink.Union(shown), shown)
                << "ink " << ink.Left << "," << ink.Top << "-" << ink.Right << "," << ink.Bottom;
        }
    }
    EXPECT_FALSE(pl::Failed()) << pl::FailureMessage();
}

using SystemFonts = Fonts;

TEST_F(SystemFonts, GiveAnAntialiasedScalableFace) {
    ONLY_WITH(Config::System);
    for (const Sample& s : kSamples) {
        Target target(kArea);
        DrawAlone(s, target, {kArea.Left + 10, kArea.Top + 10});
        EXPECT_GT(target.Greys(), 0) << s.text;
    }
}

// Terminus is monospaced and both samples are twelve characters long; its bitmaps have no
// grey, so every pixel drawn is full ink, however the bitmap was packed.
using BitmapOnly = Fonts;

TEST_F(BitmapOnly, FaceDrawsWholePixelsOfItsCells) {
    ONLY_WITH(Config::BitmapOnly);
    for (int height : {-13, -24}) {
        const FreeTypeFont& font = Make({"Segoe UI", height, height == -24});
        EXPECT_EQ(font.TextWidth("Lumenvaldora"), font.TextWidth("Show details"));
        EXPECT_EQ(font.TextWidth("Lumenvaldora"), 12 * font.TextWidth("L"));
    }
    EXPECT_EQ(Make({"Segoe UI", -24, true}).TextWidth("Lumenvaldora"), 12 * 12);
    for (const Sample& s : kSamples) {
        Target target(kArea);
        DrawAlone(s, target, {kArea.Left + 10, kArea.Top + 10});
        EXPECT_EQ(target.Greys(), 0) << s.text;
    }
}

// TerminusTTF has a monochrome strike at 24 pixels, none at 13: outlines there.
using BitmapStrikes = Fonts;

TEST_F(BitmapStrikes, InAScalableFaceDrawBesideOutlines) {
    ONLY_WITH(Config::BitmapStrikes);
    Target outline(kArea), strike(kArea);
    DrawAlone({{"Segoe UI", -13, false}, "Show details"}, outline, {kArea.Left, kArea.Top});
    DrawAlone({{"Segoe UI", -24, false}, "Show details"}, strike, {kArea.Left, kArea.Top});
    EXPECT_GT(outline.Greys(), 0);
    EXPECT_EQ(strike.Greys(), 0);
    EXPECT_EQ(Make({"Segoe UI", -24, false}).TextWidth("Show details"), 12 * 12);
}

using NoFonts = Fonts;

TEST_F(NoFonts, AFontMeasuresAndDrawsNothingAndSaysWhy) {
    ONLY_WITH(Config::None);
    const FreeTypeFont& font = Make({"Segoe UI", -13, false});
    ASSERT_TRUE(pl::Failed());
    EXPECT_NE(pl::FailureMessage().find("Segoe UI"), std::string::npos) << pl::FailureMessage();
    EXPECT_EQ(font.TextWidth("Lumenvaldora"), 0);
    EXPECT_EQ(font.Metrics().Height(), 0);
    Target target(kArea);
    font.Draw(target.Block(), kArea, {kArea.Left, kArea.Top}, "Lumenvaldora", kInk);
    EXPECT_TRUE(target.Ink().IsEmpty());
}

} // namespace
