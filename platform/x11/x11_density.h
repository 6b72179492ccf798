// The density a user chose for the desktop: Xft.dpi among the screen's resources (the root
// window's RESOURCE_MANAGER, as xrdb loads it), which desktops set for dense monitors.
#pragma once

#include <string_view>

namespace pl::x11 {

// Whole dots per inch from the text of the resources; 96 where Xft.dpi is missing, not a
// plain number, below 96, or beyond any screen (a typo such as 1920 must not open a window
// ten times too large).
int XftDpi(std::string_view resources);

} // namespace pl::x11
