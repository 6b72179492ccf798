/*
 * Runs windows without a display: painting becomes a list of drawing records, and text sizes come
 * from arithmetic alone. The platform makes fonts and windows and keeps a plain pointer to each
 * living window, which the window's destructor takes out again, so the platform must outlive its
 * windows. Paint hands the window's event handler a recording canvas, and the calls that leave
 * something visible come back as DrawOps.
 */
#include "null_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pl::null {
namespace {

// Shaped like a common sans-serif face: ascent and descent in 2048ths of the em, and a
// fixed advance for every character (a UTF-8 lead byte counts once).
class NullFont final : public Font {
public:
    // The sign of the height is dropped: -16 and 16 both give an em of 16.
    explicit NullFont(const FontSpec& spec)
        : spec_(spec), em_(spec.height < 0 ? -spec.height : spec.height), bold_(spec.bold) {}

    const FontSpec& Spec() const { return spec_; }

    TextMetrics Metrics() const override {
        // Adding 1024, half the divisor, rounds to nearest: an em of 16 gives 31440 / 2048 = 15
        // and 8752 / 2048 = 4.
        return {(em_ * 1901 + 1024) / 2048, (em_ * 483 + 1024) / 2048};
    }
    int TextWidth(std::string_view utf8) const override {
        int chars =
            int(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        // The advance is rounded before it is multiplied, so widths of joined texts add up
        // exactly. At an em of 16 a character takes 101 / 10 = 10, in bold 117 / 10 = 11.
        return chars * ((em_ * (bold_ ? 7 : 6) + 5) / 10);
    }

private:
    FontSpec spec_;
    int em_;
    bool bold_;
};

class RecordingCanvas final : public Canvas {
public:
    RecordingCanvas(std::vector<DrawOp>& ops, const TRect& bounds)
        : ops_(ops), bounds_(bounds), clip_(bounds) {}

    // A new clip replaces the last instead of narrowing it; only the painted area limits it.
    void SetClip(const TRect& clip) override { clip_ = clip.Intersect(bounds_); }
    void FillRect(const TRect& r, TColor color) override {
        TRect visible = r.Intersect(clip_);
        if (!visible.IsEmpty())
            ops_.push_back({DrawOp::Type::Fill, visible, color, {}, {}, {}, {}});
    }
    void DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) override {
        TRect box = Bounds(origin.X, origin.Y, font.TextWidth(utf8), font.Metrics().Height());
        TRect visible = box.Intersect(clip_);
        if (visible.IsEmpty()) return;
        // Only the box is clipped; text and origin are recorded whole. The cast requires a font
        // made by this platform.
        ops_.push_back({DrawOp::Type::Text,
                        visible,
                        color,
                        std::string(utf8),
                        origin,
                        static_cast<const NullFont&>(font).Spec(),
                        {}});
    }
    void DrawPixels(TPoint origin, const PixelView& picture) override {
        TRect visible = Bounds(origin.X, origin.Y, picture.width, picture.height).Intersect(clip_);
        if (!visible.IsEmpty())
            ops_.push_back({DrawOp::Type::Pixels, visible, 0, {}, origin, {}, picture});
    }

private:
    std::vector<DrawOp>& ops_;
    TRect bounds_, clip_;
};

} // namespace

NullWindow::NullWindow(NullPlatform& platform, const WindowParams& params, WindowEvents& events)
    : platform_(platform), params_(params), events_(events) {
}

NullWindow::~NullWindow() {
    std::erase(platform_.windows_, this);
}

// Like a window manager that maps and focuses every new window.
void NullWindow::Change(const WindowParams& params) {
    params_ = params;
    ++changes_;
    dirty_ = {0, 0, params.client_width, params.client_height};
}

void NullWindow::Show() {
    // The count is negative only until the first Show of any window, so later ones leave it alone.
    if (platform_.fonts_before_show < 0) platform_.fonts_before_show = platform_.fonts_made;
    shown_ = true;
    Invalidate({0, 0, params_.client_width, params_.client_height});
    events_.OnActivate(true);
}

bool NullWindow::NativeButtons() const {
    return platform_.native_buttons;
}

std::unique_ptr<NativeControl> NullWindow::CreateButton(const ButtonParams& params,
                                                        ButtonEvents& events) {
    auto button = std::make_unique<NullButton>(params, events);
    buttons_.push_back(button.get());
    // The caller owns the button; the window's list merely points to it.
    return button;
}

std::vector<DrawOp> NullWindow::Paint(const TRect& area) {
    std::vector<DrawOp> ops;
    RecordingCanvas canvas(ops, area);
    events_.OnPaint(canvas, area);
    // Cleared after OnPaint, so an Invalidate made during painting leaves nothing dirty.
    dirty_ = {};
    return ops;
}

std::unique_ptr<Font> NullPlatform::CreateFont(const FontSpec& spec) {
    ++fonts_made;
    return std::make_unique<NullFont>(spec);
}

std::unique_ptr<Window> NullPlatform::CreateWindow(const WindowParams& params,
                                                   WindowEvents& events) {
    auto window = std::make_unique<NullWindow>(*this, params, events);
    windows_.push_back(window.get());
    return window;
}

} // namespace pl::null
