// Pixels read back from a screen, and the rectangles they are judged by: the session helpers'
// shared images, under the names the X11 tests use.
#pragma once

#include "testkit/testkit.h"

namespace xenv {

using testkit::Image;
using testkit::Rect;
using testkit::Settled;
using testkit::WritePng;

} // namespace xenv
