// Client-side pixels, for every backend that draws its own: a block of 0xRRGGBB pixels and
// the one blend that text and pictures with alpha go through.
#pragma once

#include "../core/platform.h"

#include <cstddef>
#include <cstdint>

namespace pl::soft {

// A block of 0xRRGGBB pixels covering `area` of the client area.
struct PixelBlock {
    std::uint32_t* pixels = nullptr;
    TRect area;
    std::uint32_t& at(int x, int y) const {
        return pixels[std::size_t(y - area.Top) * area.Width() + (x - area.Left)];
    }
};

// `over` laid on `under` with coverage or opacity `alpha` (0-255).
std::uint32_t Blend(std::uint32_t under, TColor over, unsigned alpha);

} // namespace pl::soft
