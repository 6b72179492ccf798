// The application's icon: the catalogue's landscape, flat, on a rounded tile. One list of
// shapes is written out as the scalable SVG and drawn into each PNG size, so that the two
// cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

// The sizes the icon theme gets a PNG of, besides the scalable SVG.
inline constexpr std::array kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// `size` x `size` pixels, rows top to bottom, four bytes R, G, B, alpha a pixel (alpha not
// premultiplied). Edges are smoothed by averaging many samples a pixel, in whole numbers only,
// so every machine draws the same bytes.
std::vector<std::uint8_t> DrawIcon(int size);

std::string IconSvg();

} // namespace pictures
