// Value types shared by the class library and its backends: colours, rectangles and the
// enumerated settings a window description may name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

// Colours are 0xRRGGBB. The system colours carry the values of a Windows 10 desktop without a
// theme, so that a push button looks the same on every backend that draws it itself.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNavy = 0x000080;
inline constexpr TColor clWindowText = 0x000000;
inline constexpr TColor clBtnFace = 0xF0F0F0;
inline constexpr TColor clBtnText = 0x000000;
inline constexpr TColor clBtnHighlight = 0xFFFFFF;
inline constexpr TColor cl3DLight = 0xE3E3E3;
inline constexpr TColor clBtnShadow = 0xA0A0A0;
inline constexpr TColor cl3DDkShadow = 0x696969;
inline constexpr TColor clWindowFrame = 0x646464;

struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

// Half-open: Right and Bottom lie just outside. An empty rectangle has no size, whatever
// its corners say, and a clip of it (Intersect, a shrinking Inflate) is the plain empty {}:
// a width or height below zero never reaches a buffer or the system.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return std::max(0, Right - Left); }
    int Height() const { return std::max(0, Bottom - Top); }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(TPoint p) const {
        return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
    }
    TRect Intersect(const TRect& o) const {
        return TRect{std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right),
                     std::min(Bottom, o.Bottom)}
            .Normalized();
    }
    TRect Union(const TRect& o) const {
        if (IsEmpty()) return o;
        if (o.IsEmpty()) return *this;
        return {std::min(Left, o.Left), std::min(Top, o.Top), std::max(Right, o.Right),
                std::max(Bottom, o.Bottom)};
    }
    TRect Inflate(int d) const {
        if (IsEmpty()) return {};
        return TRect{Left - d, Top - d, Right + d, Bottom + d}.Normalized();
    }
    TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
    TRect Normalized() const { return IsEmpty() ? TRect{} : *this; }
    bool operator==(const TRect&) const = default;
};

// A control keeps its place while it has no size yet; a negative size is none.
inline TRect Bounds(int left, int top, int width, int height) {
    return {left, top, left + std::max(0, width), top + std::max(0, height)};
}

// A small set of enumerators, as the description's `[a, b]` values are.
template <class E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items)
            Include(e);
    }
    constexpr void Include(E e) { bits_ |= 1u << unsigned(e); }
    constexpr bool Contains(E e) const { return bits_ & (1u << unsigned(e)); }
    constexpr bool operator==(const TSet&) const = default;

private:
    std::uint32_t bits_ = 0;
};

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
using enum TFontStyle;

using TFontCharset = std::uint8_t;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;

enum class TPosition { poDesigned, poDefault, poScreenCenter };
using enum TPosition;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
using enum TFormBorderStyle;

enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize };
using TBorderIcons = TSet<TBorderIcon>;
using enum TBorderIcon;

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;
