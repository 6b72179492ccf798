// The catalogue's two illustrations, drawn flat: every pixel is a fill colour or the sky
// colour of its row, with no antialiasing, so that they compress to a few kilobytes.
#pragma once

#include <cstdint>
#include <vector>

namespace pictures {

// 0xRRGGBB, as the recipe writes its colours.
using Colour = std::uint32_t;

// Both illustrations share one size: the picture boxes are laid out for it.
class Raster {
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 144;

    Colour At(int x, int y) const;
    void Set(int x, int y, Colour c);
    // Rows top to bottom, three bytes R, G, B a pixel.
    const std::vector<std::uint8_t>& Rgb() const { return rgb_; }

private:
    std::vector<std::uint8_t> rgb_ = std::vector<std::uint8_t>(kWidth * kHeight * 3);
};

Raster DrawMountains();
Raster DrawCoast();

} // namespace pictures
