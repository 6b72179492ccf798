// What the X11 backend's files share: the atoms, the pixel format, the platform and its
// windows. Internal to the backend.
#pragma once

#include "../soft/scale.h"
#include "../unix/shell.h"
#include "x11_startup.h"

#include <X11/Xlib.h>
#include <array>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::x11 {

using soft::PixelBlock;
using soft::Scale;

using Clock = std::chrono::steady_clock;

// The atoms this backend uses, fetched in one round trip. Each field is named as its atom,
// without the leading underscore of the EWMH ones (N).
// clang-format off
#define PL_X11_ATOMS(A, N)                                                                 \
    A(WM_PROTOCOLS) A(WM_DELETE_WINDOW) A(WM_STATE) A(UTF8_STRING) A(COMPOUND_TEXT)        \
    A(AT_SPI_BUS)                                                                          \
    N(NET_WM_NAME) N(NET_WM_ICON_NAME) N(NET_WM_PID)                                       \
    N(NET_WM_WINDOW_TYPE) N(NET_WM_WINDOW_TYPE_NORMAL)                                     \
    N(NET_FRAME_EXTENTS) N(NET_REQUEST_FRAME_EXTENTS)                                      \
    N(NET_SUPPORTED) N(NET_SUPPORTING_WM_CHECK)                                            \
    N(NET_WM_STATE) N(NET_WM_STATE_MAXIMIZED_VERT) N(NET_WM_STATE_MAXIMIZED_HORZ)          \
    N(NET_WM_STATE_FULLSCREEN) N(NET_WM_PING) N(NET_WM_USER_TIME)                          \
    N(NET_STARTUP_ID) N(NET_STARTUP_INFO_BEGIN) N(NET_STARTUP_INFO)                        \
    N(NET_WORKAREA) N(NET_CURRENT_DESKTOP) N(MOTIF_WM_HINTS)
// clang-format on
struct Atoms {
#define PL_FIELD(name) Atom name;
    PL_X11_ATOMS(PL_FIELD, PL_FIELD)
#undef PL_FIELD
};
#define PL_PLAIN(name) #name,
#define PL_NET(name) "_" #name,
inline constexpr const char* kAtomNames[] = {PL_X11_ATOMS(PL_PLAIN, PL_NET)};
#undef PL_PLAIN
#undef PL_NET
static_assert(sizeof(Atoms) == sizeof(kAtomNames) / sizeof(kAtomNames[0]) * sizeof(Atom));

// How 0xRRGGBB maps onto the visual's pixels.
struct PixelFormat {
    int shift[3] = {16, 8, 0}, bits[3] = {8, 8, 8};
    bool identity = true; // 0x00RRGGBB already

    explicit PixelFormat(const Visual* v) {
        const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
        for (int c = 0; c < 3; ++c) {
            shift[c] = std::countr_zero(masks[c]);
            bits[c] = std::popcount(masks[c]);
        }
        identity = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    }
    unsigned long Pixel(TColor color) const {
        unsigned long p = 0;
        for (int c = 0; c < 3; ++c)
            p |= Widen((color >> (16 - 8 * c)) & 0xFF, bits[c]) << shift[c];
        return p;
    }
    // An 8-bit channel in `bits` bits. Wider channels repeat the top bits below, so that
    // white stays full white (1023 in ten bits, not 1020).
    static unsigned long Widen(unsigned long v, int bits) {
        if (bits <= 8) return v >> (8 - bits);
        unsigned long out = 0;
        for (int filled = 0; filled < bits; filled += 8)
            out |= filled + 8 <= bits ? v << (bits - filled - 8) : v >> (filled + 8 - bits);
        return out;
    }
};

struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
};

// A window property of 32-bit items (Xlib hands them out as longs), empty when it is missing
// or of another type.
std::vector<unsigned long> Property32(Display* dpy, ::Window w, Atom property, Atom type,
                                      long max_items);
std::string Property8(Display* dpy, ::Window w, Atom property, Atom type);

class X11Platform;

class X11Window final : public Window, public unix::Surface {
public:
    X11Window(X11Platform& platform, const WindowParams& params, WindowEvents& events);
    ~X11Window() override;

    void Show() override;
    void Change(const WindowParams& params) override;
    void Invalidate(const TRect& r) override;
    void AccessibleChanged(const a11y::Event& event) override;

    a11y::Tree* AccessibleTree() override { return events_.Accessible(); }
    TRect ScreenArea() override;

    ::Window Handle() const { return window_; }
    void PaintDirty();
    // A key's release held back for the press of a repeat: when it must go, and its going.
    std::optional<Clock::time_point> HeldUntil() const;
    void ReleaseHeld();
    // The user has seen the window: painted after its first exposure, or managed iconic.
    bool Presented() const { return presented_; }

    // Event handlers, one per X event type that matters here.
    void OnExpose(const XEvent& e);
    void OnConfigure(const XEvent& e);
    void OnButtonPress(const XEvent& e);
    void OnButtonRelease(const XEvent& e);
    void OnMotion(const XEvent& e);
    void OnKeyPress(const XEvent& e);
    void OnKeyRelease(const XEvent& e);
    void OnFocusIn(const XEvent& e);
    void OnFocusOut(const XEvent& e);
    void OnEnter(const XEvent& e);
    void OnLeave(const XEvent& e);
    void OnClientMessage(const XEvent& e);
    void OnProperty(const XEvent& e);
    void OnDestroy(const XEvent& e);
    void OnMap(const XEvent& e);

private:
    using Extents = std::array<int, 4>; // left, right, top, bottom, as _NET_FRAME_EXTENTS

    void SetProperties();
    void SetNames();
    void WriteState();
    void WriteSizeHints();
    void WriteFrameHints();
    void WriteTitle();
    TPoint CentredClient(const Extents& frame) const;
    void LearnDesktop();
    bool FrameDecidesDensity() const;
    void FitToWorkArea();
    void CentreBeforeMap();
    void MoveTo(TPoint client);
    void OnPlaced(TPoint client);
    void RequestFrameExtents();
    std::optional<Extents> AwaitFrameExtents(Clock::time_point deadline);
    std::optional<Extents> FrameExtents() const;
    void Recentre(const Extents& frame);
    void SetFocus(bool keyboard, bool pointer);
    void OfferKey(const XKeyEvent& e, std::function<void()> deliver);
    void DeliverRelease(const XKeyEvent& release);
    void SetUserTime(Time time);
    void SetUtf8(Atom property, std::string_view text);
    void StartupComplete();
    void StopPlacing() { corrections_left_ = 0; }
    bool Maximised() const;
    void InvalidateDevice(const TRect& r) { dirty_ = dirty_.Union(r); }
    TPoint ToUnits(int x, int y) const;
    void PaintBand(const TRect& band);

    X11Platform& platform_;
    Display* dpy_;
    WindowParams params_;
    WindowEvents& events_;
    ::Window window_ = 0;
    GC gc_ = nullptr;
    // The window's size and what is to be painted, in device pixels; the program's own
    // geometry is in units, mapped at the platform's scale. The size is the server's word
    // alone: another client may send any size in a synthetic notice.
    int width_, height_;
    TRect dirty_;
    std::vector<std::uint32_t> band_;
    // Centred with these frame extents. Until the user acts or someone else moves the window,
    // a frame the window manager tells only after the map (or changes, as awesome does once its
    // title bar is on) moves the window to the centre.
    Extents centred_with_{};
    TPoint requested_;                  // the position last asked for
    TPoint frame_offset_;               // where the window manager puts the client area from there
    std::optional<TPoint> unexplained_; // a place it told that its frame may yet explain
    bool static_gravity_ = true;        // the request names the client area's own corner
    Monitor monitor_;                   // where it is shown, asked once before the map
    Monitor work_area_;        // its part beside the panels, asked where the density may fall
    bool frame_asked_ = false; // a frame-extents request whose answer is not yet read
    // Keys come here when the window has the focus itself, or while the pointer is over it
    // and the focus is the root's (no window manager, or none that sets it).
    bool keyboard_focus_ = false, pointer_focus_ = false;
    bool exposed_ = false, presented_ = false;
    std::optional<XKeyEvent> held_release_;
    Clock::time_point held_until_;
    // The launch this window ends, until it is shown.
    std::optional<StartupId> startup_;
    int corrections_left_ = 0;
};

// A TrueColor visual and the colormap that windows of it need where it is not the default.
struct Screen {
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    bool own_colormap = false;
};

class X11Platform final : public Platform {
public:
    X11Platform(Display* dpy, Screen screen, Scale scale);
    ~X11Platform() override;

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override {
        return shell_.CreateFont(spec);
    }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override;
    void Quit() override { quit_ = true; }

    Display* Dpy() const { return dpy_; }
    const Atoms& atoms() const { return atoms_; }
    const PixelFormat& Format() const { return format_; }
    Visual* visual() const { return screen_.visual; }
    int Depth() const { return screen_.depth; }
    Colormap colormap() const { return screen_.colormap; }
    // The user's desktop density, read once at the start; every window is shown at it.
    const Scale& scale() const { return shell_.scale(); }
    // What every Linux backend shares: the fonts, the screen readers, the wait.
    unix::Shell& shell() { return shell_; }
    // The launcher's startup id, for the first window shown; empty afterwards.
    std::optional<StartupId> TakeStartupId() { return std::exchange(startup_, std::nullopt); }
    Monitor PrimaryMonitor() const;
    // The part of the monitor the desktop leaves to windows, beside its panels.
    Monitor WorkArea(const Monitor& monitor) const;
    // What the running window manager offers (_NET_SUPPORTED); empty without one.
    std::vector<unsigned long> WindowManagerFeatures() const;
    std::string WindowManagerName() const;
    // False once the connection is lost: nothing may reach Xlib after that.
    bool Connected() const;
    // The server tells a held key's repeats apart itself (XKB's detectable auto-repeat).
    bool DetectableRepeat() const { return detectable_repeat_; }
    void Forget(X11Window* w);
    // The window of ours with that id, or null.
    X11Window* WindowOf(XID window) const;

private:
    void Dispatch(const XEvent& e);
    void DispatchQueued();
    int ReleaseHeldKeys();
    void PaintAll();

    Display* dpy_;
    Atoms atoms_{};
    Screen screen_;
    PixelFormat format_;
    unix::Shell shell_;
    std::vector<X11Window*> windows_;
    std::optional<StartupId> startup_ = x11::TakeStartupId();
    bool keyboard_set_ = false, detectable_repeat_ = false;
    bool quit_ = false;
};

} // namespace pl::x11
