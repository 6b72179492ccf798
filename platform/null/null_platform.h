// The null backend: no display. Windows exist only as records; painting records what is
// drawn; tests inject mouse and key events. Text metrics are fixed per character, so that
// layouts are the same on every machine.
#pragma once

#include "../core/platform.h"

#include <string>
#include <vector>

namespace pl::null {

struct DrawOp {
    enum class Type { Fill, Text, Pixels } type = Type::Fill;
    TRect rect; // filled area, the text's box or the picture's, already clipped
    TColor color = 0;
    std::string text;
    TPoint origin;
    FontSpec font;
    PixelView picture;
};

class NullPlatform;

// A stand-in for a system push button, for platforms that have one.
class NullButton final : public NativeControl {
public:
    NullButton(const ButtonParams& params, ButtonEvents& events)
        : params_(params), events_(events) {}
    const ButtonParams& Params() const { return params_; }
    void SetCaption(std::string_view utf8) override { params_.caption = utf8; }
    void Click() { events_.OnNativeClick(); }

private:
    ButtonParams params_;
    ButtonEvents& events_;
};

class NullWindow final : public Window {
public:
    NullWindow(NullPlatform& platform, const WindowParams& params, WindowEvents& events);
    ~NullWindow() override;

    void Show() override;
    // Takes the settings, and the whole client area is to be painted again.
    void Change(const WindowParams& params) override;
    void Invalidate(const TRect& r) override { dirty_ = dirty_.Union(r); }
    bool NativeButtons() const override;
    std::unique_ptr<NativeControl> CreateButton(const ButtonParams& params,
                                                ButtonEvents& events) override;
    // The system buttons made, when the platform offers them.
    const std::vector<NullButton*>& Buttons() const { return buttons_; }
    void AccessibleChanged(const a11y::Event& event) override {
        accessible_events_.push_back(event);
    }

    // Test side: the tree as a screen reader's bridge reaches it, and what it was told.
    a11y::Tree* Accessible() { return events_.Accessible(); }
    const std::vector<a11y::Event>& AccessibleEvents() const { return accessible_events_; }
    void ClearAccessibleEvents() { accessible_events_.clear(); }

    // Test side: paint an area now and get what was drawn.
    std::vector<DrawOp> Paint(const TRect& area);
    std::vector<DrawOp> PaintAll() {
        return Paint({0, 0, params_.client_width, params_.client_height});
    }
    const TRect& Dirty() const { return dirty_; }
    void ClearDirty() { dirty_ = {}; }

    void MouseDown(TPoint p) { events_.OnMouseDown(p); }
    void MouseMove(TPoint p) { events_.OnMouseMove(p); }
    void MouseUp(TPoint p) { events_.OnMouseUp(p); }
    void Click(TPoint p) { MouseDown(p), MouseUp(p); }
    void KeyDown(Key k, unsigned modifiers = None) { events_.OnKeyDown(k, modifiers); }
    void KeyUp(Key k, unsigned modifiers = None) { events_.OnKeyUp(k, modifiers); }
    void Activate(bool active) { events_.OnActivate(active); }
    void RequestClose() { events_.OnCloseRequest(); }

    const WindowParams& Params() const { return params_; }
    bool Shown() const { return shown_; }
    int Changes() const { return changes_; }

private:
    NullPlatform& platform_;
    WindowParams params_;
    WindowEvents& events_;
    TRect dirty_;
    bool shown_ = false;
    int changes_ = 0;
    std::vector<NullButton*> buttons_;
    std::vector<a11y::Event> accessible_events_;
};

class NullPlatform final : public Platform {
public:
    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override;
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override {} // there is nothing to wait for
    void Quit() override { quit_ = true; }

    bool QuitRequested() const { return quit_; }
    // Whether windows offer system buttons, as Windows does; off by default, as on X11.
    bool native_buttons = false;
    // Fonts made so far, and how many of them before the first window was shown: a desktop
    // backend starts its fonts only once the window manager has the window to work on.
    int fonts_made = 0;
    int fonts_before_show = -1;
    // The most recently created window still alive, or null.
    NullWindow* LastWindow() const { return windows_.empty() ? nullptr : windows_.back(); }

private:
    friend class NullWindow;
    std::vector<NullWindow*> windows_;
    bool quit_ = false;
};

} // namespace pl::null
