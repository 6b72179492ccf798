// The X11 backend, on Xlib.
//
// Does: one top-level window per form with ICCCM/EWMH properties (WM_NAME and
// _NET_WM_NAME, WM_CLASS with the form's class, WM_DELETE_WINDOW, _NET_WM_PID), centring on
// the primary monitor with the frame the window manager announces, client-side drawing put
// with XPutImage, and a blocking event loop dispatched through a table.
// Does not: set an icon, draw scroll bars or use timers. A start state comes from the
// form's WindowState; X11 passes a program no show command, so beyond that the window
// manager's own rules for the window class decide whether it opens maximised or minimised.
#include "../soft/text.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pl::x11 {
using soft::Blend;
using soft::FontEngine;
using soft::FreeTypeFont;
using soft::PixelBlock;
namespace {

using Clock = std::chrono::steady_clock;

// The atoms this backend uses, fetched in one round trip. Each field is named as its atom,
// without the leading underscore of the EWMH ones (N).
// clang-format off
#define PL_X11_ATOMS(A, N)                                                            \
    A(WM_PROTOCOLS) A(WM_DELETE_WINDOW) A(UTF8_STRING)                                \
    N(NET_WM_NAME) N(NET_WM_ICON_NAME) N(NET_WM_PID)                                  \
    N(NET_WM_WINDOW_TYPE) N(NET_WM_WINDOW_TYPE_NORMAL)                                \
    N(NET_FRAME_EXTENTS) N(NET_REQUEST_FRAME_EXTENTS) N(NET_SUPPORTED)                \
    N(NET_WM_STATE) N(NET_WM_STATE_MAXIMIZED_VERT) N(NET_WM_STATE_MAXIMIZED_HORZ)
// clang-format on
struct Atoms {
#define PL_FIELD(name) Atom name;
    PL_X11_ATOMS(PL_FIELD, PL_FIELD)
#undef PL_FIELD
};
#define PL_PLAIN(name) #name,
#define PL_NET(name) "_" #name,
constexpr const char* kAtomNames[] = {PL_X11_ATOMS(PL_PLAIN, PL_NET)};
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
        for (int c = 0; c < 3; ++c) {
            unsigned long v = (color >> (16 - 8 * c)) & 0xFF;
            p |= (bits[c] >= 8 ? v << (bits[c] - 8) : v >> (8 - bits[c])) << shift[c];
        }
        return p;
    }
};

struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
};

// Draws into one band of client-side pixels.
class BandCanvas final : public Canvas {
public:
    explicit BandCanvas(const PixelBlock& block) : block_(block), clip_(block.area) {}
    void SetClip(const TRect& clip) override { clip_ = clip.Intersect(block_.area); }
    void FillRect(const TRect& r, TColor color) override {
        TRect v = r.Intersect(clip_);
        for (int y = v.Top; y < v.Bottom; ++y)
            std::fill_n(&block_.at(v.Left, y), v.Width(), color);
    }
    void DrawText(TPoint origin, std::string_view utf8, const Font& font, TColor color) override {
        static_cast<const FreeTypeFont&>(font).Draw(block_, clip_, origin, utf8, color);
    }
    void DrawPixels(TPoint origin, const PixelView& picture) override {
        TRect v = Bounds(origin.X, origin.Y, picture.width, picture.height).Intersect(clip_);
        for (int y = v.Top; y < v.Bottom; ++y) {
            const std::uint32_t* row =
                picture.pixels + std::size_t(y - origin.Y) * picture.width - origin.X;
            for (int x = v.Left; x < v.Right; ++x)
                block_.at(x, y) = picture.alpha
                                      ? Blend(block_.at(x, y), row[x] & 0xFFFFFF, row[x] >> 24)
                                      : row[x] & 0xFFFFFF;
        }
    }

private:
    const PixelBlock& block_;
    TRect clip_;
};

class X11Platform;

class X11Window final : public Window {
public:
    X11Window(X11Platform& platform, const WindowParams& params, WindowEvents& events);
    ~X11Window() override;

    void Show() override;
    void Invalidate(const TRect& r) override { dirty_ = dirty_.Union(r); }

    ::Window Handle() const { return window_; }
    void PaintDirty();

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
    void OnClientMessage(const XEvent& e);

private:
    void SetProperties();
    TPoint CentredPosition();
    bool RequestFrameExtents(long extents[4]);
    void PaintBand(const TRect& band);

    X11Platform& platform_;
    Display* dpy_;
    WindowParams params_;
    WindowEvents& events_;
    ::Window window_ = 0;
    GC gc_ = nullptr;
    int width_, height_;
    TRect dirty_;
    std::vector<std::uint32_t> band_;
};

class X11Platform final : public Platform {
public:
    X11Platform(Display* dpy, Visual* visual);
    ~X11Platform() override;

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override { return fonts_.Create(spec); }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override;
    void Quit() override { quit_ = true; }

    Display* Dpy() const { return dpy_; }
    const Atoms& atoms() const { return atoms_; }
    const PixelFormat& Format() const { return format_; }
    Visual* visual() const { return visual_; }
    int Depth() const { return depth_; }
    Monitor PrimaryMonitor() const;
    bool WindowManagerSupports(Atom feature) const;
    void Forget(X11Window* w) { std::erase(windows_, w); }

private:
    void Dispatch(const XEvent& e);

    Display* dpy_;
    Atoms atoms_{};
    Visual* visual_;
    int depth_;
    PixelFormat format_;
    FontEngine fonts_;
    std::vector<X11Window*> windows_;
    bool quit_ = false;
};

Display* OpenDisplay() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::string name = XDisplayName(nullptr);
        Fail(name.empty() ? "cannot open the X display: DISPLAY is not set"
                          : "cannot open the X display \"" + name + "\"");
    }
    return dpy;
}

Visual* TrueColorVisual(Display* dpy) {
    Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    if (v->c_class == TrueColor) return v;
    Fail("the X display offers no TrueColor visual");
    return nullptr;
}

// ---- the platform ----------------------------------------------------------------------

X11Platform::X11Platform(Display* dpy, Visual* visual)
    : dpy_(dpy), visual_(visual), depth_(DefaultDepth(dpy_, DefaultScreen(dpy_))),
      format_(visual_) {
    XInternAtoms(dpy_, const_cast<char**>(kAtomNames), int(std::size(kAtomNames)), False,
                 reinterpret_cast<Atom*>(&atoms_));
    // A held key then repeats as presses alone, as on Windows: Space clicks once, on release.
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
}

X11Platform::~X11Platform() {
    XCloseDisplay(dpy_);
}

std::unique_ptr<Window> X11Platform::CreateWindow(const WindowParams& params,
                                                  WindowEvents& events) {
    auto w = std::make_unique<X11Window>(*this, params, events);
    windows_.push_back(w.get());
    return w;
}

// The output's area, or nothing when it is off.
std::optional<Monitor> OutputArea(Display* dpy, XRRScreenResources* res, RROutput output) {
    std::optional<Monitor> m;
    XRROutputInfo* out = XRRGetOutputInfo(dpy, res, output);
    if (out && out->crtc)
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, out->crtc)) {
            if (crtc->width && crtc->height)
                m = Monitor{crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
            XRRFreeCrtcInfo(crtc);
        }
    if (out) XRRFreeOutputInfo(out);
    return m;
}

// The primary output, else the first one lit, else the whole screen.
Monitor X11Platform::PrimaryMonitor() const {
    int screen = DefaultScreen(dpy_);
    Monitor whole{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
    int event_base, error_base;
    if (!XRRQueryExtension(dpy_, &event_base, &error_base)) return whole;
    ::Window root = RootWindow(dpy_, screen);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root);
    if (!res) return whole;
    std::optional<Monitor> m;
    if (RROutput primary = XRRGetOutputPrimary(dpy_, root)) m = OutputArea(dpy_, res, primary);
    for (int i = 0; i < res->noutput && !m; ++i)
        m = OutputArea(dpy_, res, res->outputs[i]);
    XRRFreeScreenResources(res);
    return m.value_or(whole);
}

bool X11Platform::WindowManagerSupports(Atom feature) const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), atoms_.NET_SUPPORTED, 0, 4096, False,
                           XA_ATOM, &type, &format, &count, &after, &data) != Success)
        return false;
    bool supported = false;
    if (data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        supported = std::find(atoms, atoms + count, feature) != atoms + count;
    }
    if (data) XFree(data);
    return supported;
}

void X11Platform::Dispatch(const XEvent& e) {
    using Handler = void (X11Window::*)(const XEvent&);
    static constexpr auto table = [] {
        std::array<Handler, LASTEvent> t{};
        t[Expose] = &X11Window::OnExpose;
        t[ConfigureNotify] = &X11Window::OnConfigure;
        t[ButtonPress] = &X11Window::OnButtonPress;
        t[ButtonRelease] = &X11Window::OnButtonRelease;
        t[MotionNotify] = &X11Window::OnMotion;
        t[KeyPress] = &X11Window::OnKeyPress;
        t[KeyRelease] = &X11Window::OnKeyRelease;
        t[FocusIn] = &X11Window::OnFocusIn;
        t[FocusOut] = &X11Window::OnFocusOut;
        t[ClientMessage] = &X11Window::OnClientMessage;
        return t;
    }();
    Handler h = e.type >= 0 && e.type < LASTEvent ? table[e.type] : nullptr;
    if (!h) return;
    for (X11Window* w : windows_)
        if (w->Handle() == e.xany.window) return (w->*h)(e);
}

// Paints only when no event is waiting, so that a burst of exposures paints once.
void X11Platform::Run() {
    quit_ = false;
    while (!quit_ && !Failed()) {
        if (XPending(dpy_) == 0) {
            for (X11Window* w : windows_)
                w->PaintDirty();
            XFlush(dpy_);
        }
        XEvent e;
        XNextEvent(dpy_, &e);
        Dispatch(e);
    }
}

// ---- a window --------------------------------------------------------------------------

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                            FocusChangeMask | PropertyChangeMask;

X11Window::X11Window(X11Platform& platform, const WindowParams& params, WindowEvents& events)
    : platform_(platform), dpy_(platform.Dpy()), params_(params), events_(events),
      width_(params.client_width), height_(params.client_height) {
    XSetWindowAttributes a{};
    a.background_pixel = platform.Format().Pixel(params.background);
    a.border_pixel = 0;
    a.bit_gravity = NorthWestGravity; // growing keeps what is drawn; only new area is exposed
    a.event_mask = kEventMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(width_),
                            unsigned(height_), 0, platform.Depth(), InputOutput, platform.visual(),
                            CWBackPixel | CWBorderPixel | CWBitGravity | CWEventMask, &a);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    SetProperties();
}

X11Window::~X11Window() {
    platform_.Forget(this);
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
}

void X11Window::SetProperties() {
    const Atoms& at = platform_.atoms();
    auto utf8 = [&](Atom property, const std::string& s) {
        XChangeProperty(dpy_, window_, property, at.UTF8_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    };
    XStoreName(dpy_, window_, params_.caption.c_str());
    XSetIconName(dpy_, window_, params_.caption.c_str());
    utf8(at.NET_WM_NAME, params_.caption);
    utf8(at.NET_WM_ICON_NAME, params_.caption);

    // Instance: the program file's name; class: the form's class, as Windows registers it.
    std::string instance = program_invocation_short_name;
    XClassHint class_hint{instance.data(), params_.class_name.data()};
    XSetClassHint(dpy_, window_, &class_hint);

    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    char* hosts[] = {host};
    XTextProperty machine;
    if (XStringListToTextProperty(hosts, 1, &machine)) {
        XSetWMClientMachine(dpy_, window_, &machine);
        XFree(machine.value);
    }
    long pid = getpid();
    XChangeProperty(dpy_, window_, at.NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    Atom type = at.NET_WM_WINDOW_TYPE_NORMAL;
    XChangeProperty(dpy_, window_, at.NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom protocols[] = {at.WM_DELETE_WINDOW};
    XSetWMProtocols(dpy_, window_, protocols, 1);

    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = params_.state == wsMinimized ? IconicState : NormalState;
    XSetWMHints(dpy_, window_, &hints);
    if (params_.state == wsMaximized) {
        Atom state[] = {at.NET_WM_STATE_MAXIMIZED_VERT, at.NET_WM_STATE_MAXIMIZED_HORZ};
        XChangeProperty(dpy_, window_, at.NET_WM_STATE, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
    }
}

// Asks the window manager for the frame it will add; false if it will not say in time.
bool X11Window::RequestFrameExtents(long extents[4]) {
    const Atoms& at = platform_.atoms();
    if (!platform_.WindowManagerSupports(at.NET_REQUEST_FRAME_EXTENTS)) return false;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = at.NET_REQUEST_FRAME_EXTENTS;
    request.xclient.format = 32;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(dpy_);
    auto deadline = Clock::now() + std::chrono::milliseconds(250);
    for (;;) {
        XEvent e;
        while (XCheckTypedWindowEvent(dpy_, window_, PropertyNotify, &e)) {
            if (e.xproperty.atom != at.NET_FRAME_EXTENTS) continue;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            bool ok =
                XGetWindowProperty(dpy_, window_, at.NET_FRAME_EXTENTS, 0, 4, False, XA_CARDINAL,
                                   &type, &format, &count, &after, &data) == Success &&
                data && format == 32 && count == 4;
            if (ok) std::copy_n(reinterpret_cast<long*>(data), 4, extents);
            if (data) XFree(data);
            return ok;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) > 0) XEventsQueued(dpy_, QueuedAfterReading);
    }
}

// The whole frame centred where the window manager tells its size, the client area
// otherwise; with the gravity that makes the window manager read the position that way.
TPoint X11Window::CentredPosition() {
    Monitor m = platform_.PrimaryMonitor();
    long ext[4] = {0, 0, 0, 0}; // left, right, top, bottom
    bool framed = RequestFrameExtents(ext);
    int w = width_ + int(ext[0] + ext[1]), h = height_ + int(ext[2] + ext[3]);
    XSizeHints size{};
    size.flags = PPosition | PSize | PWinGravity;
    size.x = m.x + (m.width - w) / 2;
    size.y = m.y + (m.height - h) / 2;
    size.width = width_;
    size.height = height_;
    size.win_gravity = framed ? NorthWestGravity : StaticGravity;
    if (!params_.sizeable) {
        size.flags |= PMinSize | PMaxSize;
        size.min_width = size.max_width = width_;
        size.min_height = size.max_height = height_;
    }
    XSetWMNormalHints(dpy_, window_, &size);
    return {size.x, size.y};
}

void X11Window::Show() {
    if (params_.screen_center) {
        TPoint p = CentredPosition();
        XMoveWindow(dpy_, window_, p.X, p.Y);
    }
    XMapWindow(dpy_, window_);
    Invalidate({0, 0, width_, height_});
}

// Painted in bands of a few rows: the client-side buffer stays small however large the
// window grows.
void X11Window::PaintDirty() {
    TRect dirty = dirty_.Intersect({0, 0, width_, height_});
    dirty_ = {};
    constexpr int kBandRows = 64;
    for (int top = dirty.Top; top < dirty.Bottom; top += kBandRows)
        PaintBand({dirty.Left, top, dirty.Right, std::min(dirty.Bottom, top + kBandRows)});
}

void X11Window::PaintBand(const TRect& band) {
    band_.resize(std::size_t(band.Width()) * band.Height());
    PixelBlock block{band_.data(), band};
    BandCanvas canvas(block);
    events_.OnPaint(canvas, band);
    const PixelFormat& f = platform_.Format();
    if (!f.identity)
        for (std::uint32_t& p : band_)
            p = std::uint32_t(f.Pixel(p));
    XImage image{};
    image.width = band.Width();
    image.height = band.Height();
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(band_.data());
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = platform_.Depth();
    image.bytes_per_line = band.Width() * 4;
    image.bits_per_pixel = 32;
    image.red_mask = platform_.visual()->red_mask;
    image.green_mask = platform_.visual()->green_mask;
    image.blue_mask = platform_.visual()->blue_mask;
    if (!XInitImage(&image)) return Fail("the X display cannot take 32-bit images");
    XPutImage(dpy_, window_, gc_, &image, 0, 0, band.Left, band.Top, unsigned(image.width),
              unsigned(image.height));
}

void X11Window::OnExpose(const XEvent& e) {
    const XExposeEvent& x = e.xexpose;
    Invalidate(Bounds(x.x, x.y, x.width, x.height));
}

void X11Window::OnConfigure(const XEvent& e) {
    width_ = e.xconfigure.width;
    height_ = e.xconfigure.height;
}

void X11Window::OnButtonPress(const XEvent& e) {
    if (e.xbutton.button == Button1) events_.OnMouseDown({e.xbutton.x, e.xbutton.y});
}

void X11Window::OnButtonRelease(const XEvent& e) {
    if (e.xbutton.button == Button1) events_.OnMouseUp({e.xbutton.x, e.xbutton.y});
}

void X11Window::OnMotion(const XEvent& e) {
    events_.OnMouseMove({e.xmotion.x, e.xmotion.y});
}

namespace {
Key KeyOf(const XKeyEvent& e) {
    switch (XLookupKeysym(const_cast<XKeyEvent*>(&e), 0)) {
    case XK_space:
        return Key::Space;
    case XK_Return:
    case XK_KP_Enter:
        return Key::Enter;
    case XK_Escape:
        return Key::Escape;
    case XK_Tab:
    case XK_ISO_Left_Tab:
        return Key::Tab;
    default:
        return Key::Other;
    }
}
unsigned ModifiersOf(const XKeyEvent& e) {
    unsigned m = None;
    if (e.state & ShiftMask) m |= Shift;
    if (e.state & ControlMask) m |= Ctrl;
    if (e.state & Mod1Mask) m |= Alt;
    return m;
}
} // namespace

void X11Window::OnKeyPress(const XEvent& e) {
    events_.OnKeyDown(KeyOf(e.xkey), ModifiersOf(e.xkey));
}

void X11Window::OnKeyRelease(const XEvent& e) {
    events_.OnKeyUp(KeyOf(e.xkey), ModifiersOf(e.xkey));
}

// Grabs (a window manager's key bindings) and pointer-only focus do not change which
// window has the keyboard.
void X11Window::OnFocusIn(const XEvent& e) {
    if (e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab &&
        e.xfocus.detail != NotifyPointer)
        events_.OnActivate(true);
}

void X11Window::OnFocusOut(const XEvent& e) {
    if (e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab &&
        e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior)
        events_.OnActivate(false);
}

void X11Window::OnClientMessage(const XEvent& e) {
    const Atoms& at = platform_.atoms();
    if (e.xclient.message_type == at.WM_PROTOCOLS && e.xclient.format == 32 &&
        Atom(e.xclient.data.l[0]) == at.WM_DELETE_WINDOW)
        events_.OnCloseRequest();
}

} // namespace
} // namespace pl::x11

std::unique_ptr<pl::Platform> pl::CreatePlatform() {
    Display* dpy = x11::OpenDisplay();
    if (!dpy) return nullptr;
    Visual* visual = x11::TrueColorVisual(dpy);
    if (!visual) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    return std::make_unique<x11::X11Platform>(dpy, visual);
}

void pl::Abandon(std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, int(message.size()),
                 message.data());
    std::_Exit(1);
}
