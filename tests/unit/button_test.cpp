// The push button's classic look, pixel by pixel: the default button's dark frame, the
// raised edges, the sunken look while held, and the dotted focus rectangle.
#include "catalogue.h"

namespace {

constexpr int L = 406, T = 260, R = 406 + 113, B = 260 + 24; // outermost pixels
constexpr TColor kDot = 0x0F0F0F;

Raster Draw(pl::null::NullWindow& w) {
    return Raster(540, 294, w.PaintAll());
}

TEST_F(Catalogue, RaisedDefaultButton) {
    Raster r = Draw(*window_);
    struct Pixel {
        int x, y;
        TColor color;
    };
    const Pixel pixels[] = {
        {L, T, clWindowFrame},           {R, B, clWindowFrame},
        {L + 50, T, clWindowFrame},      {L, T + 12, clWindowFrame},
        {L + 1, T + 1, clBtnHighlight},  {L + 50, T + 1, clBtnHighlight},
        {L + 1, T + 12, clBtnHighlight}, {R - 1, B - 1, cl3DDkShadow},
        {R - 1, T + 1, cl3DDkShadow},    {L + 1, B - 1, cl3DDkShadow},
        {L + 2, T + 2, cl3DLight},       {R - 2, B - 2, clBtnShadow},
        {L + 3, T + 3, clBtnFace},       {R - 3, B - 3, clBtnFace},
        {L - 1, T - 1, clWhite},         {R + 1, B + 1, clWhite},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(r.at(p.x, p.y), p.color) << p.x - L << "," << p.y - T;
}

// Dots every other pixel on the ring 4 pixels in, only while the window has the keyboard.
TEST_F(Catalogue, FocusRectangleOnlyWhileActive) {
    auto dots = [](const Raster& r) {
        int n = 0;
        for (int x = L + 4; x <= R - 4; ++x)
            n += r.at(x, T + 4) == kDot;
        return n;
    };
    Raster active = Draw(*window_);
    EXPECT_EQ(active.at(L + 4, T + 4), kDot); // (410 + 264) is even
    EXPECT_EQ(active.at(L + 5, T + 4), clBtnFace);
    EXPECT_EQ(dots(active), (R - 4 - (L + 4)) / 2 + 1);
    window_->Activate(false);
    EXPECT_EQ(dots(Draw(*window_)), 0);
}

TEST_F(Catalogue, SunkenWhileHeld) {
    window_->MouseDown(ButtonCentre());
    Raster r = Draw(*window_);
    EXPECT_EQ(r.at(L, T), clWindowFrame);
    EXPECT_EQ(r.at(L + 1, T + 1), clBtnShadow);
    EXPECT_EQ(r.at(R - 1, B - 1), clBtnShadow);
    EXPECT_EQ(r.at(L + 2, T + 2), clBtnFace);
    EXPECT_EQ(r.at(R - 2, B - 2), clBtnFace);

    // The caption moves one pixel right and down.
    auto caption = [&] {
        for (const auto& op : window_->PaintAll())
            if (op.text == "Show details") return op.origin;
        return TPoint{};
    };
    TPoint held = caption();
    window_->MouseUp({0, 0});
    TPoint raised = caption();
    EXPECT_EQ(held, (TPoint{raised.X + 1, raised.Y + 1}));
}

// Where the platform lends its own button, the library hands it the button's settings,
// leaves drawing and input to it, and takes its clicks.
class SystemButton : public Catalogue {
protected:
    bool NativeButtons() const override { return true; }
};

TEST_F(SystemButton, IsMadeWithTheButtonsSettingsAndClicksThrough) {
    ASSERT_EQ(window_->Buttons().size(), 1u);
    pl::null::NullButton& native = *window_->Buttons()[0];
    EXPECT_EQ(native.Params().bounds, Bounds(406, 260, 114, 25));
    EXPECT_EQ(native.Params().caption, "Show details");
    EXPECT_TRUE(native.Params().default_button);
    EXPECT_TRUE(native.Params().focused);
    ASSERT_NE(native.Params().font, nullptr);

    for (const auto& op : window_->PaintAll())
        EXPECT_TRUE(op.rect.Intersect(form_->btnShowDetails->BoundsRect()).IsEmpty() ||
                    (op.type == pl::null::DrawOp::Type::Fill && op.color == clWhite))
            << "drawn over the system's button";
    native.Click();
    EXPECT_EQ(Status(), "Two landscape illustrations in the catalog.");
}

// A caption changed once the window is shown reaches the system's button.
TEST_F(SystemButton, TakesACaptionChangedOnceShown) {
    ASSERT_EQ(window_->Buttons().size(), 1u);
    form_->btnShowDetails->Caption = "Details";
    EXPECT_EQ(window_->Buttons()[0]->Params().caption, "Details");
}

} // namespace
