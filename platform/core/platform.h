// The one boundary between the class library and an operating system. The library keeps
// all state and decides everything a user can see; a backend (X11, null, later Win32) only
// opens windows, measures and draws text, fills rectangles and reports input.
#pragma once

#include "accessibility.h"
#include "failure.h"
#include "types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pl {

struct FontSpec {
    std::string name;
    int height = -13; // negative: character (em) height in pixels
    bool bold = false;
    bool operator==(const FontSpec&) const = default;
};

struct TextMetrics {
    int ascent = 0, descent = 0;
    int Height() const { return ascent + descent; }
};

class Font {
public:
    virtual ~Font() = default;
    virtual TextMetrics Metrics() const = 0;
    virtual int TextWidth(std::string_view utf8) const = 0;
};

// A picture's pixels as 0xAARRGGBB, row by row; without alpha the AA byte is ignored.
struct PixelView {
    int width = 0, height = 0;
    const std::uint32_t* pixels = nullptr;
    bool alpha = false;
};

enum class Side { Top, Left, Bottom, Right };

// Where a paint goes; coordinates are client coordinates, already clipped by the caller.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void SetClip(const TRect& clip) = 0;
    virtual void FillRect(const TRect& r, TColor color) = 0;
    // `origin` is the top-left corner of the text cell; the baseline lies `ascent` below.
    virtual void DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) = 0;
    // At its natural size, its top-left corner at `origin`.
    virtual void DrawPixels(TPoint origin, const PixelView& picture) = 0;

    // Rings of one-unit lines nested just inside `box`, as edges, frames and focus rectangles
    // are drawn: ring `depth` is `box` shrunk by `depth` lines. A canvas that enlarges draws
    // each line the same whole number of device pixels thick, which rectangles mapped one by
    // one cannot be at a fractional scale; by default they are plain rectangles.
    // One side of a ring, its whole length; a later side covers the corners it shares.
    virtual void FillRingSide(const TRect& box, int depth, Side side, TColor color);
    // A ring and everything inside it.
    virtual void FillInsideRing(const TRect& box, int depth, TColor color);
    // Every other pixel of a ring, those whose x + y is even, as a focus rectangle is dotted.
    virtual void DotRing(const TRect& box, int depth, TColor color);
};

enum class Key { Other, Space, Enter, Escape, Tab };
enum Modifier : unsigned { None = 0, Shift = 1, Ctrl = 2, Alt = 4 };

// What a backend reports about one window, in client coordinates.
class WindowEvents {
public:
    virtual void OnPaint(Canvas& canvas, const TRect& dirty) = 0;
    virtual void OnMouseDown(TPoint p) = 0; // the left button; others are not reported
    virtual void OnMouseMove(TPoint p) = 0; // only while the left button is held
    virtual void OnMouseUp(TPoint p) = 0;
    virtual void OnKeyDown(Key key, unsigned modifiers) = 0;
    virtual void OnKeyUp(Key key, unsigned modifiers) = 0;
    virtual void OnActivate(bool active) = 0; // the window gained or lost the keyboard focus
    virtual void OnCloseRequest() = 0;
    // What the window shows, for screen readers; null where there is nothing to tell.
    virtual a11y::Tree* Accessible() { return nullptr; }

protected:
    ~WindowEvents() = default;
};

struct WindowParams {
    std::string class_name; // registered class (X11: the WM_CLASS class)
    std::string caption;
    int client_width = 0, client_height = 0;
    TColor background = clWhite;
    bool screen_center = false;
    // The frame: none, fixed, resizable or a dialog's; a dialog's has no minimise or maximise box.
    TFormBorderStyle border = bsSizeable;
    bool minimize_box = true, maximize_box = true, system_menu = true;
    TWindowState state = wsNormal;
    bool Sizeable() const { return border == bsSizeable; }
    bool operator==(const WindowParams&) const = default;
};

// A control the system provides itself; the library then neither draws it nor feeds it
// input.
class NativeControl {
public:
    virtual ~NativeControl() = default;
    virtual void SetCaption(std::string_view utf8) = 0;
};

class ButtonEvents {
public:
    virtual void OnNativeClick() = 0;

protected:
    ~ButtonEvents() = default;
};

struct ButtonParams {
    TRect bounds;
    std::string caption;
    const Font* font = nullptr;
    bool default_button = false; // Enter clicks it
    bool focused = false;        // it has the keyboard when the window opens
};

class Window {
public:
    virtual ~Window() = default;
    virtual void Show() = 0;
    // Settings changed once the window is shown (its caption, its client area's size, its
    // background): it takes on those that differ, as if it had been made with them. It
    // repaints what they change.
    virtual void Change(const WindowParams& params) = 0;
    virtual void Invalidate(const TRect& r) = 0;
    // The system's own push button where the platform has one that users know; null where
    // the library draws its buttons itself, which NativeButtons tells before a button's font
    // is made for nothing.
    virtual bool NativeButtons() const { return false; }
    virtual std::unique_ptr<NativeControl> CreateButton(const ButtonParams&, ButtonEvents&) {
        return nullptr;
    }
    // Something a screen reader may announce changed in the window's accessibility tree.
    // Called whether or not a reader listens: a backend without one ignores it.
    virtual void AccessibleChanged(const a11y::Event&) {}
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<Font> CreateFont(const FontSpec& spec) = 0;
    virtual std::unique_ptr<Window> CreateWindow(const WindowParams& params,
                                                 WindowEvents& events) = 0;
    // Delivers events until Quit; blocks while there is nothing to do.
    virtual void Run() = 0;
    virtual void Quit() = 0;
};

// The first of the program's backends that starts where it runs, or the one
// LUMENVALDORA_BACKEND names (core/backends.h). Where none can start, null, with why
// (pl::Fail).
std::unique_ptr<Platform> CreatePlatform();

} // namespace pl
