// The Wayland backend's windows: an xdg-shell toplevel, its scale, its buffers and painting,
// and its input.
#include "canvas.h"
#include "resources.h"
#include "utf8.h"
#include "wayland_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pl::wayland {

// The destructor and MakeBuffer both come through here. Clearing the fields makes a second call do
// nothing, and the zero size makes FreeBuffer build the buffer anew before it is used again.
void Buffer::Reset() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pixels) munmap(pixels, bytes);
    buffer = nullptr, pixels = nullptr;
    width = height = 0, bytes = 0;
    busy = false, stale = {};
}

namespace {

// The application's id as its desktop entry is named, docks match a window to its entry by
// it; a program that says none goes by its file's name.
std::string ApplicationId() {
    const std::string_view id = ProgramId();
    return id.empty() ? std::string(program_invocation_short_name) : std::string(id);
}

// The launcher's token, taken out of the environment so that nothing started later reuses it.
std::string TakeActivationToken() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    std::string taken = token ? token : "";
    unsetenv("XDG_ACTIVATION_TOKEN");
    return taken;
}

} // namespace

// The size is held to at least 1 by 1, so a buffer is never asked for with no pixels. The caption
// is cleaned before MakeToplevel sends it as the title, since Wayland strings must be UTF-8.
// Nothing here dispatches events, so no listener runs on a half-built window.
WaylandWindow::WaylandWindow(WaylandPlatform& platform, const WindowParams& params,
                             WindowEvents& events)
    : unix::Surface(platform.shell()), platform_(platform), params_(params), events_(events),
      width_(std::max(1, params.client_width)), height_(std::max(1, params.client_height)) {
    params_.caption = utf8::Sanitised(params_.caption);
    MakeToplevel();
}

WaylandWindow::~WaylandWindow() {
    // First of all the platform drops its pointers to this window, so that no input or paint is
    // routed to it while it comes apart.
    platform_.Forget(this);
    auto destroy = [](auto* proxy) {
        if (proxy) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    };
    // A frame callback still pending carries this window as its data; with the proxy gone,
    // OnFrameDone cannot run on it later.
    destroy(frame_callback_);
    // The protocol wants the objects built on a surface gone before what they were built on:
    // decoration, toplevel, xdg_surface, and the wl_surface last.
    destroy(decoration_), destroy(fractional_), destroy(viewport_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdg_surface_) xdg_surface_destroy(xdg_surface_);
    for (Buffer& b : buffers_)
        b.Reset();
    if (surface_) wl_surface_destroy(surface_);
    platform_.Flush();
}

// Made as soon as the form's settings are loaded and committed without a buffer, so that the
// compositor works out its first configure while the program lays out its controls. What
// must hold from the first commit is set before it: the title, the id, the sizes, the wish
// to be maximised, the decorations asked for.
void WaylandWindow::MakeToplevel() {
    static const xdg_surface_listener surface_listener{OnConfigure};
    static const xdg_toplevel_listener toplevel_listener{OnToplevelConfigure, OnClose, Ignore,
                                                         Ignore};
    static const zxdg_toplevel_decoration_v1_listener decoration_listener{OnDecorationMode};
    static const wp_fractional_scale_v1_listener fractional_listener{OnPreferredScale};
    surface_ = wl_compositor_create_surface(platform_.Compositor());
    // Both or neither: a fractional scale cannot be told as a whole-number buffer scale, so it
    // takes a viewport to map the buffer to its logical size.
    if (platform_.FractionalScale() && platform_.Viewporter()) {
        fractional_ = wp_fractional_scale_manager_v1_get_fractional_scale(
            platform_.FractionalScale(), surface_);
        wp_fractional_scale_v1_add_listener(fractional_, &fractional_listener, this);
        viewport_ = wp_viewporter_get_viewport(platform_.Viewporter(), surface_);
    }
    xdg_surface_ = xdg_wm_base_get_xdg_surface(platform_.WmBase(), surface_);
    xdg_surface_add_listener(xdg_surface_, &surface_listener, this);
    toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
    xdg_toplevel_add_listener(toplevel_, &toplevel_listener, this);
    xdg_toplevel_set_title(toplevel_, params_.caption.c_str());
    xdg_toplevel_set_app_id(toplevel_, ApplicationId().c_str());
    // Equal minimum and maximum sizes are how xdg-shell is told that a window cannot be resized.
    if (!params_.Sizeable()) {
        xdg_toplevel_set_min_size(toplevel_, width_, height_ + FrameTop());
        xdg_toplevel_set_max_size(toplevel_, width_, height_ + FrameTop());
    }
    if (params_.state == wsMaximized) xdg_toplevel_set_maximized(toplevel_);
    if (platform_.Decorations()) {
        decoration_ =
            zxdg_decoration_manager_v1_get_toplevel_decoration(platform_.Decorations(), toplevel_);
        zxdg_toplevel_decoration_v1_add_listener(decoration_, &decoration_listener, this);
        // This is only a wish. The compositor answers through OnDecorationMode, which decides
        // whether the window draws its own bar.
        zxdg_toplevel_decoration_v1_set_mode(decoration_,
                                             ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    } else {
        frame_.shown = params_.border != bsNone;
    }
    wl_surface_commit(surface_);
    platform_.Flush();
}

// The first configure, and with it the decorations and the scale, come before the first
// buffer, and the scale before the first font.
void WaylandWindow::Show() {
    if (shown_) return;
    // Each round trip dispatches what has arrived, OnConfigure included. After four without a
    // configure the window goes on, and PaintDirty still holds back until configured_ is set.
    for (int i = 0; i < 4 && !configured_ && !Failed(); ++i)
        platform_.Roundtrip();
    if (Failed()) return;
    SettleScale();
    if (xdg_activation_v1* activation = platform_.Activation()) {
        const std::string token = TakeActivationToken();
        if (!token.empty()) xdg_activation_v1_activate(activation, token.c_str(), surface_);
    }
    shown_ = true;
    // Measured after SettleScale, because device sizes depend on the scale. The painting itself is
    // left to the platform's loop.
    dirty_ = {0, 0, DeviceWidth(), DeviceHeight()};
}

// The compositor's preferred fractional scale where it tells one (KWin does before the first
// buffer), else the largest output scale: a surface enters its output only once shown.
void WaylandWindow::SettleScale() {
    // A preferred scale of 180 is 180/120 = 1.5, which gives 144 dpi; without one, an output scale
    // of 2 gives 192.
    const int dpi = preferred_scale_ ? int(std::lround(96.0 * preferred_scale_ / 120.0))
                                     : 96 * platform_.OutputScale();
    platform_.shell().SettleScale(dpi);
    // Read back from the shell, whose scale all windows share, so that the surface agrees with
    // what the fonts and buffers use.
    const Scale& s = platform_.scale();
    if (viewport_)
        wp_viewport_set_destination(viewport_, width_, height_ + FrameTop());
    else
        wl_surface_set_buffer_scale(surface_, std::max(1, s.Dpi() / 96));
}

int WaylandWindow::DeviceWidth() const {
    return platform_.scale().ToDevice(width_);
}
// The bar and the client area are converted separately and then added, so the client starts at the
// very row that PaintInto and Invalidate compute for it. At 144 dpi a bar of 24 units takes 36
// rows.
int WaylandWindow::DeviceHeight() const {
    return platform_.scale().ToDevice(FrameTop()) + platform_.scale().ToDevice(height_);
}

// Arrives ahead of the xdg_surface configure that completes the sequence, so the activation is
// only noted here and OnConfigure applies it. A width or height of 0 leaves the size to the client
// and is passed over. The compositor's height includes the bar: 624 with a bar of 24 makes a
// client height of 600.
void WaylandWindow::OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t w, std::int32_t h,
                                        wl_array* states) {
    auto& self = *static_cast<WaylandWindow*>(data);
    bool activated = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof *state; ++i)
        activated |= state[i] == XDG_TOPLEVEL_STATE_ACTIVATED;
    self.activated_state_ = activated;
    // A size the compositor chooses is followed: more white, or the controls cut off.
    if (w > 0 && h > self.FrameTop()) self.Resize(w, h - self.FrameTop());
}

// The acknowledgement has to precede the commit that answers it, which PaintDirty makes. Marking
// the whole surface dirty takes in any new size, bar or activation that came with this configure.
void WaylandWindow::OnConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& self = *static_cast<WaylandWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    self.configured_ = true;
    // While the window has the keyboard, focus alone decides whether it is active; the toplevel's
    // state counts only without it.
    if (!self.keyboard_focus_) self.SetActive(self.activated_state_);
    if (self.frame_.shown)
        xdg_surface_set_window_geometry(surface, 0, 0, self.width_, self.height_ + self.FrameTop());
    self.dirty_ = {0, 0, self.DeviceWidth(), self.DeviceHeight()};
}

void WaylandWindow::OnClose(void* data, xdg_toplevel*) {
    static_cast<WaylandWindow*>(data)->events_.OnCloseRequest();
}

// Showing or hiding the bar moves the client area by Frame::kHeight. The configure that follows
// this event marks everything dirty, so the shift gets painted. A window with border bsNone gets
// no bar in either mode.
void WaylandWindow::OnDecorationMode(void* data, zxdg_toplevel_decoration_v1*, std::uint32_t mode) {
    auto& self = *static_cast<WaylandWindow*>(data);
    self.frame_.shown =
        mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE && self.params_.border != bsNone;
}

// Only recorded: SettleScale is its one reader and runs once, from Show, so a value that comes
// later does not alter the window's scale.
void WaylandWindow::OnPreferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
    static_cast<WaylandWindow*>(data)->preferred_scale_ = scale;
}

// Changes the logical size only. FreeBuffer notices that the buffers no longer fit and remakes
// them, and marking the window dirty is left to the callers. The viewport's new size takes effect
// with the next commit, together with the new buffer. Before the window is shown, SettleScale sets
// it instead.
void WaylandWindow::Resize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width, height_ = height;
    if (viewport_ && shown_) wp_viewport_set_destination(viewport_, width_, height_ + FrameTop());
}

void WaylandWindow::Change(const WindowParams& params) {
    const WindowParams old = std::exchange(params_, params);
    params_.caption = utf8::Sanitised(params_.caption);
    if (params_.caption != old.caption) xdg_toplevel_set_title(toplevel_, params_.caption.c_str());
    // Compared with what the program last asked for, not with the current size. If it asked for
    // 400 by 300 and the compositor made it 800 by 600, a change of caption alone keeps 800 by
    // 600.
    if (params_.client_width != old.client_width || params_.client_height != old.client_height) {
        Resize(std::max(1, params_.client_width), std::max(1, params_.client_height));
        if (!params_.Sizeable()) {
            xdg_toplevel_set_min_size(toplevel_, width_, height_ + FrameTop());
            xdg_toplevel_set_max_size(toplevel_, width_, height_ + FrameTop());
        }
    }
    dirty_ = {0, 0, DeviceWidth(), DeviceHeight()};
    platform_.Flush();
}

// Takes client units and collects device pixels of the surface, hence the shift by the bar: at 96
// dpi a rectangle starting at 10 is dirty from row 34. Nothing is painted until the loop calls
// PaintDirty.
void WaylandWindow::Invalidate(const TRect& r) {
    const int top = platform_.scale().ToDevice(FrameTop());
    dirty_ = dirty_.Union(platform_.scale().ToDevice(r).Offset(0, top));
}

void WaylandWindow::AccessibleChanged(const a11y::Event& event) {
    platform_.shell().Changed(*this, event);
}

TRect WaylandWindow::ScreenArea() {
    return Bounds(0, platform_.scale().ToDevice(FrameTop()), platform_.scale().ToDevice(width_),
                  platform_.scale().ToDevice(height_));
}

// ---- buffers and painting ------------------------------------------------------------------

void WaylandWindow::OnBufferRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}

// Shared memory the compositor reads the pixels from: 0xRRGGBB words are its XRGB8888.
bool WaylandWindow::MakeBuffer(Buffer& b) {
    static const wl_buffer_listener listener{OnBufferRelease};
    const int width = DeviceWidth(), height = DeviceHeight();
    b.Reset();
    const std::size_t bytes = std::size_t(width) * height * 4;
    const int fd = memfd_create("lumenvaldora-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) {
        if (fd >= 0) close(fd);
        Fail("cannot make a buffer for the window");
        return false;
    }
    void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    wl_shm_pool* pool = pixels != MAP_FAILED
                            ? wl_shm_create_pool(platform_.Shm(), fd, std::int32_t(bytes))
                            : nullptr;
    // The mapping outlives the descriptor, and libwayland duplicates it for the request, so it can
    // be closed at once.
    close(fd);
    if (!pool) {
        Fail("cannot make a buffer for the window");
        return false;
    }
    b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive for the compositor, so the pool itself is no longer
    // needed.
    wl_shm_pool_destroy(pool);
    b.pixels = static_cast<std::uint32_t*>(pixels);
    b.bytes = bytes, b.width = width, b.height = height;
    // Nothing has been painted into the new memory, so its first use must cover all of it, however
    // small the change.
    b.stale = {0, 0, width, height};
    wl_buffer_add_listener(b.buffer, &listener, &b);
    return true;
}

// One the compositor has released, of the window's size now (made anew where it is not).
Buffer* WaylandWindow::FreeBuffer() {
    for (Buffer& b : buffers_) {
        if (b.busy) continue;
        if ((b.width != DeviceWidth() || b.height != DeviceHeight()) && !MakeBuffer(b))
            return nullptr;
        return &b;
    }
    return nullptr;
}

// Whole rows: a block's rows run the buffer's width.
void WaylandWindow::PaintInto(Buffer& b, const TRect& area) {
    const Scale& s = platform_.scale();
    const int top = s.ToDevice(FrameTop());
    const TRect rows{0, area.Top, b.width, area.Bottom};
    if (frame_.shown && rows.Top < top) {
        soft::PixelBlock block{b.pixels, {0, 0, b.width, top}};
        soft::ScaledCanvas canvas(block, s);
        PaintFrame(canvas, platform_.TitleFont(), params_.caption, width_, active_);
    }
    const TRect client{0, std::max(rows.Top, top) - top, b.width, rows.Bottom - top};
    if (client.IsEmpty()) return;
    // The block's memory starts at the client's first row to paint, so the bar's rows are added
    // back to find it in the buffer.
    soft::PixelBlock block{b.pixels + std::size_t(client.Top + top) * b.width, client};
    soft::ScaledCanvas canvas(block, s);
    events_.OnPaint(canvas, s.Covering(client));
}

// Once per frame the compositor asks for, what changed, into a buffer it is not reading; the
// other buffer learns what it then lacks.
void WaylandWindow::PaintDirty() {
    static const wl_callback_listener frame_listener{OnFrameDone};
    // Clipped to the present size, since the window may have shrunk after an area was marked.
    const TRect dirty = dirty_.Intersect({0, 0, DeviceWidth(), DeviceHeight()});
    // While a frame callback is pending dirty_ just keeps growing, so several changes end up in
    // one paint.
    if (!shown_ || !configured_ || frame_callback_ || dirty.IsEmpty() || Failed()) return;
    Buffer* b = FreeBuffer();
    if (!b) return;
    // Both buffers are marked before one is painted. If A took the last change and B takes this
    // one, B repaints both areas, because it missed A's.
    for (Buffer& other : buffers_)
        other.stale = other.stale.Union(dirty);
    PaintInto(*b, b->stale);
    b->stale = {};
    dirty_ = {};
    wl_surface_attach(surface_, b->buffer, 0, 0);
    // Damage is only this change: the rest of the stale area brings the buffer level with what is
    // already on screen.
    wl_surface_damage_buffer(surface_, dirty.Left, dirty.Top, dirty.Width(), dirty.Height());
    // The callback belongs to the commit, so it must be requested before it.
    frame_callback_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_callback_, &frame_listener, this);
    wl_surface_commit(surface_);
    b->busy = true;
    // Done once, after the first commit with contents.
    if (!presented_ && params_.state == wsMinimized) xdg_toplevel_set_minimized(toplevel_);
    presented_ = true;
}

// Clearing the pointer is what lets PaintDirty go on; the loop calls it after dispatching. The
// pointer must not outlive the proxy, or the destructor would destroy it twice.
void WaylandWindow::OnFrameDone(void* data, wl_callback* callback, std::uint32_t) {
    auto& self = *static_cast<WaylandWindow*>(data);
    wl_callback_destroy(callback);
    self.frame_callback_ = nullptr;
}

// ---- input ---------------------------------------------------------------------------------

TPoint WaylandWindow::ToUnits(double x, double y) const {
    const Scale& s = platform_.scale();
    const double factor = s.Dpi() / 96.0;
    const int dx = int(std::floor(x * factor)), dy = int(std::floor(y * factor));
    return {s.ToUnit(dx), s.ToUnit(dy - s.ToDevice(FrameTop()))};
}

// Nothing is left to do: the platform has set the cursor, and it reports the position through
// PointerMotion right after.
void WaylandWindow::PointerEnter(std::uint32_t) {
}

// The position is kept even when it is not reported, because button events carry none. The program
// hears of moves only during a drag that began in the client area.
void WaylandWindow::PointerMotion(double x, double y) {
    pointer_ = ToUnits(x, y);
    if (pressed_ && pressed_part_ == Frame::Part::Client) events_.OnMouseMove(pointer_);
}

// The title bar's own: a drag moves the window, the right button asks for its menu, a click
// on the close box closes it.
void WaylandWindow::PointerButton(std::uint32_t serial, std::uint32_t button, bool pressed) {
    // pointer_ counts from the client's top, while Frame::At counts from the surface's.
    const TPoint in_frame{pointer_.X, pointer_.Y + FrameTop()};
    const Frame::Part part = frame_.shown ? frame_.At(in_frame, width_) : Frame::Part::Client;
    // Only presses end here. A release over the title goes on below, so that a drag begun in the
    // client area still gets its OnMouseUp there.
    if (part == Frame::Part::Title && pressed && platform_.Seat()) {
        if (button == BTN_LEFT) xdg_toplevel_move(toplevel_, platform_.Seat(), serial);
        if (button == BTN_RIGHT)
            xdg_toplevel_show_window_menu(toplevel_, platform_.Seat(), serial, in_frame.X,
                                          in_frame.Y);
        return;
    }
    if (button != BTN_LEFT) return;
    if (pressed) {
        pressed_ = true, pressed_part_ = part;
        if (part == Frame::Part::Client) events_.OnMouseDown(pointer_);
        return;
    }
    // A release with no press recorded is dropped, such as one after a press on the title, which
    // returned before setting pressed_.
    const bool was = std::exchange(pressed_, false);
    if (!was) return;
    if (pressed_part_ == Frame::Part::Client) events_.OnMouseUp(pointer_);
    // Both press and release must be on the close box, so sliding off it before letting go cancels
    // the close.
    if (pressed_part_ == Frame::Part::Close && part == Frame::Part::Close) events_.OnCloseRequest();
}

// Both focus changes and configures call this, so a repeated state returns early and OnActivate
// fires only on a change. Only the bar looks different, so only the bar is marked dirty.
void WaylandWindow::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    events_.OnActivate(active);
    if (frame_.shown)
        dirty_ = dirty_.Union({0, 0, DeviceWidth(), platform_.scale().ToDevice(FrameTop())});
}

// The flag is set first and keeps OnConfigure from overriding the focus with the toplevel's state.
void WaylandWindow::KeyboardFocus(bool focused) {
    keyboard_focus_ = focused;
    SetActive(focused);
}

// The key goes to the shell together with the handler to run for it, instead of straight to the
// program, so that a screen reader can be offered it. The closure copies the key, the modifiers
// and the direction, and so does not depend on this call's arguments.
void WaylandWindow::KeyEvent(pl::Key key, unsigned modifiers, bool pressed,
                             const atspi::Key& reader_key) {
    platform_.shell().OfferKey(*this, reader_key, [this, key, modifiers, pressed] {
        if (pressed)
            events_.OnKeyDown(key, modifiers);
        else
            events_.OnKeyUp(key, modifiers);
    });
}

} // namespace pl::wayland
