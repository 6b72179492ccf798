// What the Wayland backend's files share: the platform with the compositor's globals, and its
// windows. Internal to the backend.
#pragma once

#include "../unix/shell.h"
#include "wayland_api.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pl::wayland {

using soft::Scale;
using Clock = std::chrono::steady_clock;

// Listeners name every event of the versions bound; those of no interest do this.
template <class... A> void Ignore(A...) {
}

class WaylandPlatform;

// A wl_shm buffer of the whole surface, mapped here; the compositor holds it from its commit
// until it releases it.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    std::size_t bytes = 0;
    bool busy = false;
    TRect stale; // device pixels changed since it was last painted
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { Reset(); }
    void Reset(); // gives the buffer and its memory back
};

// The title bar drawn where the compositor draws none: the caption, a close box, a place to
// drag the window by and to ask for its menu.
struct Frame {
    static constexpr int kHeight = 24, kCloseWidth = 32; // units
    bool shown = false;
    // Where a press at `p` (surface units) lands.
    enum class Part { Client, Title, Close };
    Part At(TPoint p, int width) const;
};
// The bar across the top of a window `width` units wide, in the canvas's units.
void PaintFrame(Canvas& canvas, const Font& font, const std::string& caption, int width,
                bool active);

class WaylandWindow final : public Window, public unix::Surface {
public:
    WaylandWindow(WaylandPlatform& platform, const WindowParams& params, WindowEvents& events);
    ~WaylandWindow() override;

    void Show() override;
    void Change(const WindowParams& params) override;
    void Invalidate(const TRect& r) override;
    void AccessibleChanged(const a11y::Event& event) override;

    a11y::Tree* AccessibleTree() override { return events_.Accessible(); }
    TRect ScreenArea() override; // the window's own: Wayland tells no place on the screen

    wl_surface* SurfaceHandle() const { return surface_; }
    // Paints what is dirty once the compositor is ready for another frame.
    void PaintDirty();
    bool Presented() const { return presented_; }

    // Input, in surface coordinates (logical pixels), as the seat reports it.
    void PointerEnter(std::uint32_t serial);
    void PointerMotion(double x, double y);
    void PointerButton(std::uint32_t serial, std::uint32_t button, bool pressed);
    void KeyboardFocus(bool focused);
    void KeyEvent(Key key, unsigned modifiers, bool pressed, const atspi::Key& reader_key);

private:
    void MakeToplevel();
    void WaitForConfigure();
    void SettleScale();
    void Resize(int width, int height); // logical client size
    void SetActive(bool active);
    Buffer* FreeBuffer();
    bool MakeBuffer(Buffer& b);
    void PaintInto(Buffer& b, const TRect& area);
    TPoint ToUnits(double x, double y) const;
    int DeviceWidth() const;
    int DeviceHeight() const;
    int FrameTop() const { return frame_.shown ? Frame::kHeight : 0; }

    static void OnConfigure(void*, xdg_surface*, std::uint32_t serial);
    static void OnToplevelConfigure(void*, xdg_toplevel*, std::int32_t w, std::int32_t h,
                                    wl_array* states);
    static void OnClose(void*, xdg_toplevel*);
    static void OnDecorationMode(void*, zxdg_toplevel_decoration_v1*, std::uint32_t mode);
    static void OnPreferredScale(void*, wp_fractional_scale_v1*, std::uint32_t scale);
    static void OnFrameDone(void*, wl_callback*, std::uint32_t);
    static void OnBufferRelease(void*, wl_buffer*);

    WaylandPlatform& platform_;
    WindowParams params_;
    WindowEvents& events_;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdg_surface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    zxdg_toplevel_decoration_v1* decoration_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    wp_fractional_scale_v1* fractional_ = nullptr;
    wl_callback* frame_callback_ = nullptr;
    Buffer buffers_[2];
    Frame frame_;
    // The client area in logical pixels (the program's units at scale 1), as configured.
    int width_, height_;
    std::uint32_t preferred_scale_ = 0; // 120ths, from the fractional-scale protocol
    std::optional<std::uint32_t> pending_serial_;
    bool configured_ = false, shown_ = false, presented_ = false;
    bool active_ = false, activated_state_ = false, keyboard_focus_ = false;
    TRect dirty_; // device pixels of the surface, title bar included
    // The pointer, in surface units: where it is, and what a left press started.
    TPoint pointer_;
    bool pressed_ = false;
    Frame::Part pressed_part_ = Frame::Part::Client;
};

class WaylandPlatform final : public Platform {
public:
    // Connects and binds the compositor's globals; null, with why, where it cannot.
    static std::unique_ptr<WaylandPlatform> Connect();
    ~WaylandPlatform() override;

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override {
        return shell_.CreateFont(spec);
    }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override;
    void Quit() override { quit_ = true; }

    unix::Shell& shell() { return shell_; }
    const Scale& scale() const { return shell_.scale(); }
    wl_display* Display() const { return display_; }
    wl_compositor* Compositor() const { return compositor_; }
    wl_shm* Shm() const { return shm_; }
    xdg_wm_base* WmBase() const { return wm_base_; }
    wl_seat* Seat() const { return seat_; }
    zxdg_decoration_manager_v1* Decorations() const { return decorations_; }
    wp_viewporter* Viewporter() const { return viewporter_; }
    wp_fractional_scale_manager_v1* FractionalScale() const { return fractional_; }
    xdg_activation_v1* Activation() const { return activation_; }
    // The largest scale of the outputs: a sound guess before a surface has entered one.
    int OutputScale() const;
    // Sends what is queued; a lost compositor fails the platform.
    void Flush();
    // Waits for the compositor's answers to everything sent so far.
    bool Roundtrip();
    void Forget(WaylandWindow* w);
    // A font for what the backend draws itself (a title bar).
    const Font& TitleFont();

private:
    explicit WaylandPlatform(wl_display* display);
    bool BindGlobals();
    void CheckConnection();
    void DispatchPending();
    void PaintAll();
    void SetCursor(std::uint32_t serial);
    bool KeymapReady();
    WaylandWindow* WindowOf(wl_surface* surface) const;

    static void OnGlobal(void*, wl_registry*, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
    static void OnPing(void*, xdg_wm_base*, std::uint32_t serial);
    static void OnOutputScale(void*, wl_output*, std::int32_t factor);
    static void OnSeatCapabilities(void*, wl_seat*, std::uint32_t caps);
    static void OnPointerEnter(void*, wl_pointer*, std::uint32_t serial, wl_surface*, wl_fixed_t,
                               wl_fixed_t);
    static void OnPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*);
    static void OnPointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t);
    static void OnPointerButton(void*, wl_pointer*, std::uint32_t serial, std::uint32_t,
                                std::uint32_t button, std::uint32_t state);
    static void OnKeymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                         std::uint32_t size);
    static void OnKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*);
    static void OnKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*);
    static void OnKey(void*, wl_keyboard*, std::uint32_t serial, std::uint32_t time,
                      std::uint32_t key, std::uint32_t state);
    static void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                            std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wm_base_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zxdg_decoration_manager_v1* decorations_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractional_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    struct Output {
        wl_output* output;
        int scale = 1;
    };
    std::vector<Output> outputs_;
    wl_cursor_theme* cursor_theme_ = nullptr;
    int cursor_theme_scale_ = 0;
    wl_surface* cursor_surface_ = nullptr;
    xkb_context* xkb_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* key_state_ = nullptr;
    // The compositor's latest keymap, compiled at the first key (see OnKeymap), and the
    // modifiers it last told, which a keymap compiled later starts from.
    std::string keymap_text_;
    std::uint32_t mods_[4] = {}; // depressed, latched, locked, group
    WaylandWindow* pointer_window_ = nullptr;
    WaylandWindow* keyboard_window_ = nullptr;
    std::vector<WaylandWindow*> windows_;
    unix::Shell shell_;
    // The shell's font library makes it: it goes first.
    std::unique_ptr<Font> title_font_;
    bool quit_ = false;
};

} // namespace pl::wayland
