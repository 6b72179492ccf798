#include "platform.h"

namespace pl {

void Canvas::FillRingSide(const TRect& box, int depth, Side side, TColor color) {
    TRect r = box.Inflate(-depth);
    switch (side) {
    case Side::Top:
        return FillRect({r.Left, r.Top, r.Right, r.Top + 1}, color);
    case Side::Left:
        return FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, color);
    case Side::Bottom:
        return FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, color);
    case Side::Right:
        return FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, color);
    }
}

void Canvas::FillInsideRing(const TRect& box, int depth, TColor color) {
    FillRect(box.Inflate(-depth), color);
}

void Canvas::DotRing(const TRect& box, int depth, TColor color) {
    TRect r = box.Inflate(-depth);
    auto dot_at = [&](int x, int y) {
        if (((x + y) & 1) == 0) FillRect({x, y, x + 1, y + 1}, color);
    };
    for (int x = r.Left; x < r.Right; ++x)
        dot_at(x, r.Top), dot_at(x, r.Bottom - 1);
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
        dot_at(r.Left, y), dot_at(r.Right - 1, y);
}

} // namespace pl
