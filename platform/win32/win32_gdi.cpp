/*
 * Turns the library's text, rectangles and pictures into GDI calls. A paint goes through one
 * PaintBuffer the size of the dirty area: a GdiCanvas draws into it in client coordinates, and
 * CopyTo then puts the result on the window. Ok() must be tested before a canvas is made, and the
 * buffer must outlive the canvas, which keeps a reference to it. Fonts are measured in a borrowed
 * DC and drawn in the buffer's, selected only for the length of each call.
 */
#include "win32_gdi.h"

#include "../core/utf8.h"

#include <climits>

namespace pl::win32 {

// The layer's own decoder, not MultiByteToWideChar: the same bytes then measure the same
// as on the backends that draw their own text.
std::wstring Wide(std::string_view utf8) {
    // Each UTF-16 unit is copied into one wchar_t, which loses nothing only while the sizes agree.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    if (utf8.size() > INT_MAX) return {}; // GDI counts characters in an int
    std::u16string wide = utf8::ToUtf16(utf8);
    return {wide.begin(), wide.end()};
}

// ---- fonts -----------------------------------------------------------------------------

GdiFont::GdiFont(const FontSpec& spec, HDC measure)
    : font_(CreateFontW(spec.height, 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, Wide(spec.name).c_str())),
      measure_(measure) {
    if (!font_ || !measure_) {
        Fail("cannot create the font \"" + spec.name + "\"");
        return;
    }
    Selection s(measure_, font_.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(measure_, &tm);
    metrics_ = {int(tm.tmAscent), int(tm.tmDescent)};
}

int GdiFont::TextWidth(std::string_view utf8) const {
    std::wstring text = Wide(utf8);
    // Text too long for Wide comes back empty and so measures 0.
    if (text.empty() || !font_ || !measure_) return 0;
    Selection s(measure_, font_.get());
    SIZE size{};
    GetTextExtentPoint32W(measure_, text.c_str(), int(text.size()), &size);
    return int(size.cx);
}

// ---- the paint buffer ------------------------------------------------------------------

namespace {
// Rows of 32-bit pixels need no padding, so a row is exactly width pixels long; PaintBuffer::At
// relies on that.
BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height; // negative: the first row is the top one
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}
} // namespace

// Left not Ok() when the system has no memory for it; the caller then paints nothing.
PaintBuffer::PaintBuffer(HDC target, const TRect& area)
    : area_(area), dc_(CreateCompatibleDC(target)) {
    BITMAPINFO bi = TopDown32(area.Width(), area.Height());
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(target, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc_ || !bitmap_ || !bits) return;
    bits_ = static_cast<std::uint32_t*>(bits);
    selection_ = std::make_unique<Selection>(dc_.get(), bitmap_.get());
    // Client coordinates now land in the bitmap: with an area starting at (40, 30), client point
    // (50, 35) is pixel (10, 5), the one At(50, 35) finds.
    SetViewportOrgEx(dc_.get(), -area.Left, -area.Top, nullptr);
}

void PaintBuffer::CopyTo(HDC target) const {
    BitBlt(target, area_.Left, area_.Top, area_.Width(), area_.Height(), dc_.get(), area_.Left,
           area_.Top, SRCCOPY);
}

// ---- the canvas ------------------------------------------------------------------------

GdiCanvas::GdiCanvas(const PaintBuffer& buffer)
    : buffer_(buffer), dc_(buffer.Dc()), clip_(buffer.Area()) {
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
}

void GdiCanvas::SetClip(const TRect& clip) {
    // Kept beside GDI's own region because BlendPixels writes the bits directly, where that region
    // has no effect.
    clip_ = clip.Intersect(buffer_.Area());
    // IntersectClipRect can only shrink the region, so the previous clip is dropped first.
    SelectClipRgn(dc_, nullptr);
    IntersectClipRect(dc_, clip_.Left, clip_.Top, clip_.Right, clip_.Bottom);
}

void GdiCanvas::FillRect(const TRect& r, TColor color) {
    RECT rc = Rect(r);
    // Recolouring the stock DC brush leaves no brush to create and delete for each fill.
    SetDCBrushColor(dc_, ColorRef(color));
    ::FillRect(dc_, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void GdiCanvas::DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) {
    std::wstring text = Wide(utf8);
    // The font must be one this backend made; the cast is unchecked.
    HFONT handle = static_cast<const GdiFont&>(font).Handle();
    if (text.empty() || !handle) return;
    Selection s(dc_, handle);
    SetTextColor(dc_, ColorRef(color));
    ExtTextOutW(dc_, origin.X, origin.Y, 0, nullptr, text.c_str(), UINT(text.size()), nullptr);
}

void GdiCanvas::DrawPixels(TPoint origin, const PixelView& picture) {
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels) return;
    if (picture.alpha) return BlendPixels(origin, picture);
    BITMAPINFO bi = TopDown32(picture.width, picture.height);
    StretchDIBits(dc_, origin.X, origin.Y, picture.width, picture.height, 0, 0, picture.width,
                  picture.height, picture.pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
}

// GDI's own blending wants premultiplied pixels; blending here needs no copy of them.
void GdiCanvas::BlendPixels(TPoint origin, const PixelView& picture) {
    GdiFlush(); // what GDI drew so far must be in the bits before they are read
    // clip_ lies within the buffer, so both the picture and buffer indexes stay in range. A
    // picture at X -5 starts with its column 5.
    TRect v = Bounds(origin.X, origin.Y, picture.width, picture.height).Intersect(clip_);
    auto mix = [](std::uint32_t under, std::uint32_t over, unsigned a, int shift) {
        unsigned u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        // Adding 127 rounds to the nearest: 200 over 100 at alpha 128 gives 38427 / 255 = 150.
        // Alpha 0 keeps the old value exactly, 255 the new one.
        return ((o * a + u * (255 - a) + 127) / 255) << shift;
    };
    for (int y = v.Top; y < v.Bottom; ++y) {
        const std::uint32_t* row = picture.pixels + std::size_t(y - origin.Y) * picture.width;
        for (int x = v.Left; x < v.Right; ++x) {
            std::uint32_t& under = buffer_.At(x, y);
            std::uint32_t over = row[x - origin.X];
            unsigned a = over >> 24;
            under = mix(under, over, a, 16) | mix(under, over, a, 8) | mix(under, over, a, 0);
        }
    }
}

} // namespace pl::win32
