// The title bar the layer draws where the compositor draws none (GNOME's mutter, weston): the
// caption, and a close box at its right end, in the colours of a window without a theme.
// Drawn with the program's canvas, so that it is as sharp as the window at any scale.
#include "wayland_internal.h"

namespace pl::wayland {
namespace {
constexpr TColor kActiveBar = 0xDDE3EA, kInactiveBar = 0xF0F0F0;
constexpr TColor kActiveText = 0x000000, kInactiveText = 0x6D6D6D;
constexpr TColor kEdge = 0xA0A0A0;
} // namespace

Frame::Part Frame::At(TPoint p, int width) const {
    if (!shown || p.Y >= kHeight) return Part::Client;
    return p.X >= width - kCloseWidth ? Part::Close : Part::Title;
}

void PaintFrame(Canvas& canvas, const Font& font, const std::string& caption, int width,
                bool active) {
    const TRect bar{0, 0, width, Frame::kHeight};
    canvas.SetClip(bar);
    canvas.FillRect(bar, active ? kActiveBar : kInactiveBar);
    canvas.FillRect({0, Frame::kHeight - 1, width, Frame::kHeight}, kEdge);
    const TColor text = active ? kActiveText : kInactiveText;
    const int line = font.Metrics().Height();
    const int text_top = (Frame::kHeight - 1 - line) / 2;
    canvas.SetClip({0, 0, width - Frame::kCloseWidth, Frame::kHeight - 1});
    canvas.DrawText({8, text_top}, caption, font, text);
    // A cross of two strokes, each a run of unit squares, as thick as a line at any scale.
    const TRect box{width - Frame::kCloseWidth, 0, width, Frame::kHeight - 1};
    canvas.SetClip(box);
    const int size = 8, left = box.Left + (box.Width() - size) / 2, top = (box.Height() - size) / 2;
    for (int i = 0; i < size; ++i) {
        canvas.FillRect({left + i, top + i, left + i + 1, top + i + 1}, text);
        canvas.FillRect({left + size - 1 - i, top + i, left + size - i, top + i + 1}, text);
    }
}

} // namespace pl::wayland
