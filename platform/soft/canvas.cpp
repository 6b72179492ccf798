#include "canvas.h"

#include "text.h"

#include <algorithm>

namespace pl::soft {

void ScaledCanvas::SetClip(const TRect& clip) {
    clip_ = scale_.ToDevice(clip).Intersect(block_.area);
}

TRect ScaledCanvas::Device(const TRect& r) const {
    if (r.IsEmpty()) return {};
    TRect d = scale_.ToDevice(r);
    int line = scale_.Line();
    if (r.Width() == 1) d.Right = d.Left + line;
    if (r.Height() == 1) d.Bottom = d.Top + line;
    return d;
}

void ScaledCanvas::Fill(const TRect& device, TColor color) {
    TRect v = device.Intersect(clip_);
    for (int y = v.Top; y < v.Bottom; ++y)
        std::fill_n(&block_.at(v.Left, y), v.Width(), color);
}

void ScaledCanvas::FillRect(const TRect& r, TColor color) {
    Fill(Device(r), color);
}

void ScaledCanvas::DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) {
    TPoint at{scale_.ToDevice(origin.X), scale_.ToDevice(origin.Y)};
    static_cast<const FreeTypeFont&>(font).Draw(block_, clip_, at, utf8, color);
}

// Nearest neighbour, so that flat areas stay flat and hard edges hard: source pixel i covers
// the device span of unit origin + i, [round((o + i)·s), round((o + i + 1)·s)). At a whole
// scale that is an s × s block; at a fractional one the blocks alternate between the two
// nearest widths, never blend, and the picture fills exactly the box its control has.
void ScaledCanvas::DrawPixels(TPoint origin, const PixelView& picture) {
    TRect v =
        scale_.ToDevice(Bounds(origin.X, origin.Y, picture.width, picture.height)).Intersect(clip_);
    if (v.IsEmpty()) return;
    // Each device column's source column, worked out once for all rows.
    columns_.resize(std::size_t(v.Width()));
    for (int x = v.Left; x < v.Right; ++x)
        columns_[std::size_t(x - v.Left)] = scale_.ToUnit(x) - origin.X;
    for (int y = v.Top; y < v.Bottom; ++y) {
        const std::uint32_t* row =
            picture.pixels + std::size_t(scale_.ToUnit(y) - origin.Y) * picture.width;
        std::uint32_t* out = &block_.at(v.Left, y);
        if (picture.alpha)
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                std::uint32_t p = row[columns_[i]];
                out[i] = Blend(out[i], p & 0xFFFFFF, p >> 24);
            }
        else
            for (std::size_t i = 0; i < columns_.size(); ++i)
                out[i] = row[columns_[i]] & 0xFFFFFF;
    }
}

// The box's own device edges, moved in by whole lines.
TRect ScaledCanvas::Ring(const TRect& box, int depth) const {
    return scale_.ToDevice(box).Inflate(-depth * scale_.Line());
}

void ScaledCanvas::FillRingSide(const TRect& box, int depth, Side side, TColor color) {
    TRect r = Ring(box, depth), line = r;
    int t = scale_.Line();
    switch (side) {
    case Side::Top:
        line.Bottom = r.Top + t;
        break;
    case Side::Left:
        line.Right = r.Left + t;
        break;
    case Side::Bottom:
        line.Top = r.Bottom - t;
        break;
    case Side::Right:
        line.Left = r.Right - t;
        break;
    }
    Fill(line.Intersect(r), color);
}

void ScaledCanvas::FillInsideRing(const TRect& box, int depth, TColor color) {
    Fill(Ring(box, depth), color);
}

// Dots of round(s) × round(s) pixels, one for each unit the ring passes; which are inked goes
// by the unit's x + y, as at scale 1. Where a side's device length is no whole number of dots,
// the top and left runs stop short of the rest; the bottom and right ones keep to the edges.
void ScaledCanvas::DotRing(const TRect& box, int depth, TColor color) {
    TRect r = Ring(box, depth);
    if (r.IsEmpty()) return;
    const TRect u = box.Inflate(-depth);
    int t = scale_.Line();
    DotRow(r.Left, r.Right, r.Top, u.Left, u.Top, color);
    DotRow(r.Left, r.Right, r.Bottom - t, u.Left, u.Bottom - 1, color);
    DotColumn(r.Left, r.Top + t, r.Bottom - t, u.Left, u.Top + 1, color);
    DotColumn(r.Right - t, r.Top + t, r.Bottom - t, u.Right - 1, u.Top + 1, color);
}

void ScaledCanvas::DotRow(int x0, int x1, int y, int unit_x, int unit_y, TColor color) {
    int t = scale_.Line();
    for (int x = x0; x + t <= x1; x += t, ++unit_x)
        if (((unit_x + unit_y) & 1) == 0) Fill(Bounds(x, y, t, t), color);
}

void ScaledCanvas::DotColumn(int x, int y0, int y1, int unit_x, int unit_y, TColor color) {
    int t = scale_.Line();
    for (int y = y0; y + t <= y1; y += t, ++unit_y)
        if (((unit_x + unit_y) & 1) == 0) Fill(Bounds(x, y, t, t), color);
}

} // namespace pl::soft
