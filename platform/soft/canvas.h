// The canvas of every backend that draws its own pixels: the program's units drawn into a
// block of device pixels at the screen's scale. Rectangles go by their edges' device places;
// one-unit lines are a whole number of device pixels thick; text comes from fonts the
// FontEngine rasterised at the device size; pictures are enlarged without smoothing.
#pragma once

#include "pixels.h"
#include "scale.h"

#include <vector>

namespace pl::soft {

class ScaledCanvas final : public Canvas {
public:
    ScaledCanvas(const PixelBlock& block, Scale scale)
        : block_(block), scale_(scale), clip_(block.area) {}

    void SetClip(const TRect& clip) override;
    void FillRect(const TRect& r, TColor color) override;
    void DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) override;
    void DrawPixels(TPoint origin, const PixelView& picture) override;
    void FillRingSide(const TRect& box, int depth, Side side, TColor color) override;
    void FillInsideRing(const TRect& box, int depth, TColor color) override;
    void DotRing(const TRect& box, int depth, TColor color) override;

    // Where a unit rectangle lands: its edges at round(u·s), except that a side one unit
    // across is a line, round(s) pixels from its first edge.
    TRect Device(const TRect& r) const;

private:
    void Fill(const TRect& device, TColor color);
    TRect Ring(const TRect& box, int depth) const;
    void DotRow(int x0, int x1, int y, int unit_x, int unit_y, TColor color);
    void DotColumn(int x, int y0, int y1, int unit_x, int unit_y, TColor color);

    const PixelBlock& block_;
    Scale scale_;
    TRect clip_;               // device pixels
    std::vector<int> columns_; // DrawPixels: each device column's source column
};

} // namespace pl::soft
