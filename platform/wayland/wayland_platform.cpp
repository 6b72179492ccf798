// The Wayland backend, on libwayland-client (loaded when it is chosen, wayland_api.h). This
// file: the connection, the compositor's globals, the outputs' scales, the seat's pointer and
// keyboard, the cursor, and the event loop; wayland_window.cpp: the windows.
//
// Does: xdg-shell toplevels, server-side decorations where the compositor offers them and a
// title bar of its own where it does not (wayland_frame.cpp), the outputs' scale as a buffer
// scale or the fractional scale through a viewport, two wl_shm buffers reused once released,
// one paint per batch of events and per frame callback, the keyboard through xkbcommon with the
// compositor's keymap, the launcher's activation token, the screen readers' bridge (unix/).
// Does not: place the window (Wayland gives clients no positions), repeat keys, set an icon,
// or follow a surface to another output's scale once its fonts are made (the compositor
// scales the buffer then).
#include "backends.h"
#include "keysym.h"
#include "wayland_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pl::wayland {
namespace {

// What libwayland would write to stderr goes into the one line the program writes instead.
std::string& LibraryLog() {
    static std::string said;
    return said;
}

void Log(const char* format, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    std::string& said = LibraryLog();
    said = line;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
        said.pop_back();
}

std::string DisplayName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

// A compositor is named, or has its usual socket; whether it answers, only connecting tells.
const char* NoCompositorNamed() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name && *name) return nullptr;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0)
        return nullptr;
    return "no Wayland compositor: WAYLAND_DISPLAY is not set";
}

template <class T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* iface, std::uint32_t offered,
        std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, iface, std::min(offered, wanted)));
}

const char* KeysymName(std::uint32_t sym) {
    static char name[64];
    return xkb_keysym_get_name(sym, name, sizeof name) > 0 ? name : nullptr;
}

} // namespace

// ---- the connection ------------------------------------------------------------------------

WaylandPlatform::WaylandPlatform(wl_display* display)
    : display_(display), shell_(Scale(), [] { return std::string(); }) {
}

std::unique_ptr<WaylandPlatform> WaylandPlatform::Connect() {
    std::string why;
    if (!LoadApi(why)) {
        Fail(why);
        return nullptr;
    }
    wl_log_set_handler_client(Log);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        const std::string& said = LibraryLog();
        Fail("cannot connect to the Wayland compositor \"" + DisplayName() + "\"" +
             (said.empty() ? "" : ": " + said));
        return nullptr;
    }
    std::unique_ptr<WaylandPlatform> platform(new WaylandPlatform(display));
    if (!platform->BindGlobals()) return nullptr;
    return platform;
}

WaylandPlatform::~WaylandPlatform() {
    if (key_state_) xkb_state_unref(key_state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
    if (cursor_theme_) wl_cursor_theme_destroy(cursor_theme_);
    if (cursor_surface_) wl_surface_destroy(cursor_surface_);
    if (pointer_) wl_pointer_destroy(pointer_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    for (Output& o : outputs_)
        wl_output_destroy(o.output);
    auto destroy = [](auto* proxy) {
        if (proxy) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    };
    destroy(activation_), destroy(fractional_), destroy(viewporter_), destroy(decorations_);
    destroy(seat_), destroy(wm_base_), destroy(shm_), destroy(compositor_), destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandPlatform::OnGlobal(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    const std::string_view is = interface;
    if (is == wl_compositor_interface.name && version >= 4)
        p.compositor_ = Bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
    else if (is == wl_shm_interface.name)
        p.shm_ = Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
    else if (is == xdg_wm_base_interface.name)
        p.wm_base_ = Bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 1);
    else if (is == wl_seat_interface.name && !p.seat_)
        p.seat_ = Bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
    else if (is == wl_output_interface.name && version >= 2)
        p.outputs_.push_back({Bind<wl_output>(registry, name, &wl_output_interface, version, 2)});
    else if (is == zxdg_decoration_manager_v1_interface.name)
        p.decorations_ = Bind<zxdg_decoration_manager_v1>(
            registry, name, &zxdg_decoration_manager_v1_interface, version, 1);
    else if (is == wp_viewporter_interface.name)
        p.viewporter_ = Bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
    else if (is == wp_fractional_scale_manager_v1_interface.name)
        p.fractional_ = Bind<wp_fractional_scale_manager_v1>(
            registry, name, &wp_fractional_scale_manager_v1_interface, version, 1);
    else if (is == xdg_activation_v1_interface.name)
        p.activation_ =
            Bind<xdg_activation_v1>(registry, name, &xdg_activation_v1_interface, version, 1);
}

void WaylandPlatform::OnPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}

void WaylandPlatform::OnOutputScale(void* data, wl_output* output, std::int32_t factor) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    for (Output& o : p.outputs_)
        if (o.output == output) o.scale = std::clamp(factor, 1, 8);
}

// The compositor's globals, and then what they tell at once: the outputs' scales, the seat's
// devices. Those every window needs must be there; the rest are used where they are.
bool WaylandPlatform::BindGlobals() {
    static const wl_registry_listener registry{OnGlobal, OnGlobalRemove};
    static const xdg_wm_base_listener wm_base{OnPing};
    static const wl_output_listener output{Ignore, Ignore, Ignore, OnOutputScale, Ignore, Ignore};
    static const wl_seat_listener seat{OnSeatCapabilities, Ignore};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry, this);
    if (!Roundtrip()) return false;
    const char* missing = !compositor_ ? "wl_compositor (version 4)"
                          : !shm_      ? "wl_shm"
                          : !wm_base_  ? "xdg_wm_base"
                                       : nullptr;
    if (missing) {
        Fail(std::string("the Wayland compositor offers no ") + missing);
        return false;
    }
    xdg_wm_base_add_listener(wm_base_, &wm_base, this);
    for (Output& o : outputs_)
        wl_output_add_listener(o.output, &output, this);
    if (seat_) wl_seat_add_listener(seat_, &seat, this);
    return Roundtrip();
}

int WaylandPlatform::OutputScale() const {
    int scale = 1;
    for (const Output& o : outputs_)
        scale = std::max(scale, o.scale);
    return scale;
}

// A protocol error names the interface of the request the compositor refused.
void WaylandPlatform::CheckConnection() {
    const int error = wl_display_get_error(display_);
    if (!error || Failed()) return;
    if (error == EPROTO) {
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &iface, &id);
        Fail(std::string("the Wayland compositor refused a request of ") +
             (iface ? iface->name : "an unknown interface") + " (error " + std::to_string(code) +
             ")");
    } else {
        Fail("lost the connection to the Wayland compositor");
    }
}

void WaylandPlatform::Flush() {
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) CheckConnection();
}

bool WaylandPlatform::Roundtrip() {
    if (wl_display_roundtrip(display_) < 0) CheckConnection();
    return !Failed();
}

void WaylandPlatform::DispatchPending() {
    if (wl_display_dispatch_pending(display_) < 0) CheckConnection();
}

// ---- the seat ------------------------------------------------------------------------------

void WaylandPlatform::OnSeatCapabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    static const wl_pointer_listener pointer{
        OnPointerEnter, OnPointerLeave, OnPointerMotion, OnPointerButton, Ignore,
        Ignore,         Ignore,         Ignore,          Ignore,          Ignore};
    static const wl_keyboard_listener keyboard{OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                               OnKey,    OnModifiers,     Ignore};
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !p.pointer_) {
        p.pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(p.pointer_, &pointer, &p);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p.keyboard_) {
        p.keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(p.keyboard_, &keyboard, &p);
    }
}

WaylandWindow* WaylandPlatform::WindowOf(wl_surface* surface) const {
    for (WaylandWindow* w : windows_)
        if (w->SurfaceHandle() == surface) return w;
    return nullptr;
}

// The theme's arrow at the scale of the outputs, on every enter: a compositor shows none of
// its own over a client's surface.
void WaylandPlatform::SetCursor(std::uint32_t serial) {
    const int scale = OutputScale();
    if (!cursor_theme_ || cursor_theme_scale_ != scale) {
        if (cursor_theme_) wl_cursor_theme_destroy(cursor_theme_);
        const char* size = std::getenv("XCURSOR_SIZE");
        const int px = std::clamp(size ? std::atoi(size) : 24, 8, 256);
        cursor_theme_ = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), px * scale, shm_);
        cursor_theme_scale_ = scale;
    }
    wl_cursor* cursor =
        cursor_theme_ ? wl_cursor_theme_get_cursor(cursor_theme_, "left_ptr") : nullptr;
    if (!cursor || cursor->image_count == 0) return;
    wl_cursor_image* image = cursor->images[0];
    if (!cursor_surface_) cursor_surface_ = wl_compositor_create_surface(compositor_);
    wl_surface_attach(cursor_surface_, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_set_buffer_scale(cursor_surface_, scale);
    wl_surface_damage_buffer(cursor_surface_, 0, 0, std::int32_t(image->width),
                             std::int32_t(image->height));
    wl_surface_commit(cursor_surface_);
    wl_pointer_set_cursor(pointer_, serial, cursor_surface_, std::int32_t(image->hotspot_x) / scale,
                          std::int32_t(image->hotspot_y) / scale);
}

void WaylandPlatform::OnPointerEnter(void* data, wl_pointer*, std::uint32_t serial,
                                     wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    p.SetCursor(serial);
    p.pointer_window_ = p.WindowOf(surface);
    if (p.pointer_window_) {
        p.pointer_window_->PointerEnter(serial);
        p.pointer_window_->PointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
}

void WaylandPlatform::OnPointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
    static_cast<WaylandPlatform*>(data)->pointer_window_ = nullptr;
}

void WaylandPlatform::OnPointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x,
                                      wl_fixed_t y) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    if (p.pointer_window_)
        p.pointer_window_->PointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
}

void WaylandPlatform::OnPointerButton(void* data, wl_pointer*, std::uint32_t serial, std::uint32_t,
                                      std::uint32_t button, std::uint32_t state) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    if (p.pointer_window_)
        p.pointer_window_->PointerButton(serial, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
}

// The compositor's keymap, as text in shared memory. It is kept as text: compiling it takes
// xkbcommon some 3 ms, which the first key can pay better than the first paint.
void WaylandPlatform::OnKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                               std::uint32_t size) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    void* text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0
                     ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
    close(fd);
    if (text == MAP_FAILED) return;
    // The text ends with its NUL, within size.
    const char* chars = static_cast<const char*>(text);
    p.keymap_text_.assign(chars, strnlen(chars, size));
    munmap(text, size);
}

// Compiles the keymap the compositor sent last, once; false where there is none that compiles.
bool WaylandPlatform::KeymapReady() {
    if (!keymap_text_.empty()) {
        if (!xkb_) xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap =
            xkb_ ? xkb_keymap_new_from_string(xkb_, keymap_text_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS)
                 : nullptr;
        keymap_text_.clear();
        xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr;
        if (state) {
            if (key_state_) xkb_state_unref(key_state_);
            if (keymap_) xkb_keymap_unref(keymap_);
            keymap_ = keymap;
            key_state_ = state;
            xkb_state_update_mask(key_state_, mods_[0], mods_[1], mods_[2], 0, 0, mods_[3]);
        } else if (keymap) {
            xkb_keymap_unref(keymap);
        }
    }
    return key_state_ != nullptr;
}

void WaylandPlatform::OnKeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface,
                                      wl_array*) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    p.keyboard_window_ = p.WindowOf(surface);
    if (p.keyboard_window_) p.keyboard_window_->KeyboardFocus(true);
}

void WaylandPlatform::OnKeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    if (p.keyboard_window_) p.keyboard_window_->KeyboardFocus(false);
    p.keyboard_window_ = nullptr;
}

void WaylandPlatform::OnKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t time,
                            std::uint32_t key, std::uint32_t state) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    if (!p.keyboard_window_ || !p.KeymapReady()) return;
    const xkb_keycode_t code = key + 8; // evdev codes, as xkbcommon counts them
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(p.key_state_, code);
    auto active = [&](const char* mod) {
        return xkb_state_mod_name_is_active(p.key_state_, mod, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    unsigned modifiers = None;
    if (active(XKB_MOD_NAME_SHIFT)) modifiers |= Shift;
    if (active(XKB_MOD_NAME_CTRL)) modifiers |= Ctrl;
    if (active(XKB_MOD_NAME_ALT)) modifiers |= Alt;
    const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    // A reader is told the modifiers as X11 counts them (Shift 1, Control 4, Mod1 8). Control
    // makes a letter a control character, which a reader hears by its name.
    const std::uint32_t x_state =
        (modifiers & Shift ? 1u : 0u) | (modifiers & Ctrl ? 4u : 0u) | (modifiers & Alt ? 8u : 0u);
    const unix::KeyReport report{pressed, sym, code, x_state, time, bool(modifiers & Ctrl)};
    p.keyboard_window_->KeyEvent(keysym::KeyOf(sym), modifiers, pressed,
                                 unix::ReaderKey(report, KeysymName));
}

void WaylandPlatform::OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                                  std::uint32_t latched, std::uint32_t locked,
                                  std::uint32_t group) {
    auto& p = *static_cast<WaylandPlatform*>(data);
    p.mods_[0] = depressed, p.mods_[1] = latched, p.mods_[2] = locked, p.mods_[3] = group;
    if (p.key_state_ && p.keymap_text_.empty())
        xkb_state_update_mask(p.key_state_, depressed, latched, locked, 0, 0, group);
}

// ---- windows and the loop ------------------------------------------------------------------

std::unique_ptr<Window> WaylandPlatform::CreateWindow(const WindowParams& params,
                                                      WindowEvents& events) {
    auto w = std::make_unique<WaylandWindow>(*this, params, events);
    windows_.push_back(w.get());
    shell_.Add(*w);
    return w;
}

void WaylandPlatform::Forget(WaylandWindow* w) {
    std::erase(windows_, w);
    shell_.Remove(*w);
    if (pointer_window_ == w) pointer_window_ = nullptr;
    if (keyboard_window_ == w) keyboard_window_ = nullptr;
}

const Font& WaylandPlatform::TitleFont() {
    if (!title_font_) title_font_ = shell_.CreateFont({"Segoe UI", -12, true});
    return *title_font_;
}

void WaylandPlatform::PaintAll() {
    for (WaylandWindow* w : windows_)
        w->PaintDirty();
    Flush();
}

// Each turn dispatches the events that came, paints once for them (where the compositor is
// ready for a frame), sends it all, and sleeps until the compositor or the accessibility buses
// say something.
void WaylandPlatform::Run() {
    quit_ = false;
    const int fd = wl_display_get_fd(display_);
    while (!quit_ && !Failed()) {
        DispatchPending();
        if (quit_ || Failed()) break;
        PaintAll();
        if (std::any_of(windows_.begin(), windows_.end(),
                        [](const WaylandWindow* w) { return w->Presented(); }))
            shell_.Presented();
        if (Failed()) break;
        if (wl_display_prepare_read(display_) != 0) continue; // events came meanwhile
        Flush();
        shell_.Wait(fd, -1);
        if (wl_display_read_events(display_) < 0) CheckConnection();
    }
}

namespace {

std::unique_ptr<Platform> Start() {
    return WaylandPlatform::Connect();
}

const Backend kWayland{"wayland", 10, NoCompositorNamed, Start};
const BackendRegistration registration(kWayland);

} // namespace
} // namespace pl::wayland
