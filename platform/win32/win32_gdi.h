// Text and drawing for the Win32 backend: fonts made and measured by GDI, and a canvas that
// paints with GDI into a 32-bit memory bitmap, which the window then takes in one copy.
#pragma once

// The library's headers go first: <windows.h> defines macros (DEFAULT_CHARSET among them)
// that would rewrite the library's own declarations.
#include "../core/platform.h"

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// These name the library's own members here, not the system's narrow/wide switches.
#undef CreateFont
#undef CreateWindow
#undef DrawText

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace pl::win32 {

std::wstring Wide(std::string_view utf8);

inline COLORREF ColorRef(TColor c) {
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

inline RECT Rect(const TRect& r) {
    return {r.Left, r.Top, r.Right, r.Bottom};
}

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
template <class H> using GdiObject = std::unique_ptr<std::remove_pointer_t<H>, GdiObjectDeleter>;

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// An object selected into a DC for a scope; the one it replaced goes back at the end, so
// that nothing is deleted while a DC still holds it.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, old_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

class GdiFont final : public Font {
public:
    // `measure` is a screen-compatible DC that outlives the font.
    GdiFont(const FontSpec& spec, HDC measure);

    TextMetrics Metrics() const override { return metrics_; }
    int TextWidth(std::string_view utf8) const override;
    HFONT Handle() const { return font_.get(); }

private:
    GdiObject<HFONT> font_;
    HDC measure_;
    TextMetrics metrics_;
};

// The pixels of one dirty rectangle: a top-down 32-bit DIB section in a memory DC whose
// logical coordinates are the window's client coordinates.
class PaintBuffer {
public:
    PaintBuffer(HDC target, const TRect& area);
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;

    bool Ok() const { return selection_ != nullptr; }
    HDC Dc() const { return dc_.get(); }
    const TRect& Area() const { return area_; }
    std::uint32_t& At(int x, int y) const {
        return bits_[std::size_t(y - area_.Top) * area_.Width() + (x - area_.Left)];
    }
    void CopyTo(HDC target) const;

private:
    TRect area_;
    MemoryDc dc_;
    GdiObject<HBITMAP> bitmap_;
    std::uint32_t* bits_ = nullptr;
    std::unique_ptr<Selection> selection_; // released first: the bitmap leaves the DC
};

class GdiCanvas final : public Canvas {
public:
    explicit GdiCanvas(const PaintBuffer& buffer);

    void SetClip(const TRect& clip) override;
    void FillRect(const TRect& r, TColor color) override;
    void DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) override;
    void DrawPixels(TPoint origin, const PixelView& picture) override;

private:
    void BlendPixels(TPoint origin, const PixelView& picture);

    const PaintBuffer& buffer_;
    HDC dc_;
    TRect clip_;
};

} // namespace pl::win32
