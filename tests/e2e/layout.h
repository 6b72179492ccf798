// Where the catalogue window's parts are, as its description lays them down: the same on every
// backend, in the window's units.
#pragma once

#include "pixels.h"

namespace e2e {

// Client coordinates of the window's parts. A label's text must lie inside its box, which
// starts where the label is placed (antialiasing may bleed a pixel or two to the left), and
// begin near that corner.
namespace layout {
constexpr int kWidth = 540, kHeight = 294;
constexpr int kBleed = 2;
constexpr Rect TextBox(int x, int y, int width, int height) {
    return {x - kBleed, y, width + kBleed, height};
}
constexpr Rect kClient{0, 0, kWidth, kHeight};
constexpr Rect kHeading = TextBox(20, 16, 380, 36);
constexpr Rect kSubtitle = TextBox(20, 54, 380, 18);
constexpr Rect kPicture1{20, 82, 240, 144};
constexpr Rect kPicture2{280, 82, 240, 144};
constexpr Rect kCaption1 = TextBox(20, 232, 250, 18);
constexpr Rect kCaption2 = TextBox(280, 232, 240, 18);
constexpr Rect kStatus = TextBox(20, 264, 386, 18); // up to the button's left edge
constexpr Rect kButton{406, 260, 114, 25};
constexpr int kButtonX = kButton.x + kButton.width / 2, kButtonY = kButton.y + kButton.height / 2;
constexpr Pixel kFace = 0xF0F0F0, kNavy = 0x000080;
} // namespace layout

} // namespace e2e
