// The density a user chose for the desktop: Xft.dpi among the screen's resources (the root
// window's RESOURCE_MANAGER, as xrdb loads it), which desktops set for dense monitors.
#pragma once

#include <string_view>

namespace pl::x11 {

// Whole dots per inch from the text of the resources; 96 where Xft.dpi is missing, not a
// plain number, below 96, or beyond any screen (a typo such as 1920 must not open a window
// ten times too large).
int XftDpi(std::string_view resources);

// The largest density up to `dpi`, and never below 96, at which a client area of `width` x
// `height` units fits in `room` device pixels: a window too large for the screen at the
// desktop's density is shown smaller, never cut off.
struct Room {
    int width = 0, height = 0;
};
int FittingDpi(int dpi, int width, int height, Room room);

} // namespace pl::x11
