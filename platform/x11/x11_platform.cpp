// The X11 backend, on Xlib.
//
// Does: one top-level window per form with ICCCM/EWMH properties (WM_NAME and
// _NET_WM_NAME, WM_CLASS with the form's class, WM_DELETE_WINDOW, _NET_WM_PID), centring on
// the primary monitor with the frame the window manager announces, before the map where it
// answers in time and right after it where it tells only then, client-side drawing put
// with XPutImage on a TrueColor visual of any depth, and a blocking event loop (poll on the
// connection) dispatched through a table. X protocol errors and a lost connection become
// the layer's failure, reported once by the application.
// Does not: set an icon, draw scroll bars or use timers. A start state comes from the
// form's WindowState; X11 passes a program no show command, so beyond that the window
// manager's own rules for the window class decide whether it opens maximised or minimised.
#include "../soft/text.h"
#include "utf8.h"
#include "x11_startup.h"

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
#include <utility>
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
    A(WM_PROTOCOLS) A(WM_DELETE_WINDOW) A(WM_STATE) A(UTF8_STRING) A(COMPOUND_TEXT)                                \
    N(NET_WM_NAME) N(NET_WM_ICON_NAME) N(NET_WM_PID)                                  \
    N(NET_WM_WINDOW_TYPE) N(NET_WM_WINDOW_TYPE_NORMAL)                                \
    N(NET_FRAME_EXTENTS) N(NET_REQUEST_FRAME_EXTENTS) N(NET_SUPPORTED) N(NET_SUPPORTING_WM_CHECK)                \
    N(NET_WM_STATE) N(NET_WM_STATE_MAXIMIZED_VERT) N(NET_WM_STATE_MAXIMIZED_HORZ)    \
    N(NET_WM_STATE_FULLSCREEN) N(NET_WM_PING) N(NET_WM_USER_TIME)                     \
    N(NET_STARTUP_ID) N(NET_STARTUP_INFO_BEGIN) N(NET_STARTUP_INFO)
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
                                      long max_items) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(dpy, w, property, 0, max_items, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

std::string Property8(Display* dpy, ::Window w, Atom property, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy, w, property, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return text;
}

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
    void OnEnter(const XEvent& e);
    void OnLeave(const XEvent& e);
    void OnClientMessage(const XEvent& e);
    void OnProperty(const XEvent& e);
    void OnDestroy(const XEvent& e);
    void OnMap(const XEvent& e);

private:
    using Extents = std::array<long, 4>; // left, right, top, bottom, as _NET_FRAME_EXTENTS

    void SetProperties();
    void SetNames();
    TPoint CentredClient(const Extents& frame) const;
    void PlaceBeforeMap();
    std::optional<Extents> RequestFrameExtents();
    std::optional<Extents> FrameExtents() const;
    void Recentre(const Extents& frame);
    void SetFocus(bool keyboard, bool pointer);
    void SetUserTime(Time time);
    void StartupComplete();
    void StopPlacing() { corrections_left_ = 0; }
    bool Maximised() const;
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
    // Centred with these frame extents at `requested_`. Until the user acts or someone
    // else moves the window, a frame the window manager tells only after the map (or
    // changes, as awesome does once its title bar is on) moves the window to the centre.
    Extents centred_with_{};
    TPoint requested_;
    // Keys come here when the window has the focus itself, or while the pointer is over it
    // and the focus is the root's (no window manager, or none that sets it).
    bool keyboard_focus_ = false, pointer_focus_ = false;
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
    X11Platform(Display* dpy, Screen screen);
    ~X11Platform() override;

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override { return fonts_.Create(spec); }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override;
    void Quit() override { quit_ = true; }

    Display* Dpy() const { return dpy_; }
    const Atoms& atoms() const { return atoms_; }
    const PixelFormat& Format() const { return format_; }
    Visual* visual() const { return screen_.visual; }
    int Depth() const { return screen_.depth; }
    Colormap colormap() const { return screen_.colormap; }
    // The launcher's startup id, for the first window shown; empty afterwards.
    std::optional<StartupId> TakeStartupId() { return std::exchange(startup_, std::nullopt); }
    Monitor PrimaryMonitor() const;
    bool WindowManagerSupports(Atom feature) const;
    std::string WindowManagerName() const;
    void Forget(X11Window* w) { std::erase(windows_, w); }

private:
    void Dispatch(const XEvent& e);
    void PaintAll();
    void WaitForInput();

    Display* dpy_;
    Atoms atoms_{};
    Screen screen_;
    PixelFormat format_;
    FontEngine fonts_;
    std::vector<X11Window*> windows_;
    std::optional<StartupId> startup_ = x11::TakeStartupId();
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

// The default visual where it is TrueColor; else the server's TrueColor visual nearest to
// 24 bits (a DirectColor or PseudoColor default often sits beside one), with a colormap of
// its own, since the root's belongs to the default visual.
std::optional<Screen> TrueColorScreen(Display* dpy) {
    int screen = DefaultScreen(dpy);
    Visual* def = DefaultVisual(dpy, screen);
    if (def->c_class == TrueColor)
        return Screen{def, DefaultDepth(dpy, screen), DefaultColormap(dpy, screen), false};
    XVisualInfo want{};
    want.screen = screen;
    want.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(dpy, VisualScreenMask | VisualClassMask, &want, &count);
    const XVisualInfo* best = nullptr;
    auto distance = [](int depth) { return depth >= 24 ? depth - 24 : 2 * (24 - depth); };
    for (int i = 0; i < count; ++i)
        if (found[i].depth <= 32 && (!best || distance(found[i].depth) < distance(best->depth)))
            best = &found[i];
    std::optional<Screen> s;
    if (best)
        s = Screen{best->visual, best->depth,
                   XCreateColormap(dpy, RootWindow(dpy, screen), best->visual, AllocNone), true};
    if (found) XFree(found);
    if (!s) Fail("the X display offers no TrueColor visual");
    return s;
}

// Errors reach the handlers with nobody's frame to return a value to: they are recorded,
// and the event loop, which checks after every event, ends so that the application can
// report them.
int OnXError(Display* dpy, XErrorEvent* e) {
    char text[256] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    Fail("the X server refused a request (" + std::string(text) + ", request " +
         std::to_string(e->request_code) + "." + std::to_string(e->minor_code) + ")");
    return 0;
}

int OnXIoError(Display*) {
    Fail("lost the connection to the X display");
    return 0;
}

// Returning here, instead of Xlib's exit, leaves the display marked dead: later calls on it
// do nothing, and the loop returns to the application.
void OnXIoErrorExit(Display*, void*) {
}

// ---- the platform ----------------------------------------------------------------------

X11Platform::X11Platform(Display* dpy, Screen screen)
    : dpy_(dpy), screen_(screen), format_(screen.visual) {
    XInternAtoms(dpy_, const_cast<char**>(kAtomNames), int(std::size(kAtomNames)), False,
                 reinterpret_cast<Atom*>(&atoms_));
    // A held key then repeats as presses alone, as on Windows: Space clicks once, on release.
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
}

X11Platform::~X11Platform() {
    if (screen_.own_colormap) XFreeColormap(dpy_, screen_.colormap);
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

// The primary output, else the first one lit.
std::optional<Monitor> PrimaryOutput(Display* dpy, ::Window root) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res) return std::nullopt;
    std::optional<Monitor> m;
    if (RROutput primary = XRRGetOutputPrimary(dpy, root)) m = OutputArea(dpy, res, primary);
    for (int i = 0; i < res->noutput && !m; ++i)
        m = OutputArea(dpy, res, res->outputs[i]);
    XRRFreeScreenResources(res);
    return m;
}

// RandR 1.5's monitors, as the server lists them: the primary one, else the first. They
// are what a user sees as screens, also where one output is split or several are joined.
std::optional<Monitor> PrimaryListedMonitor(Display* dpy, ::Window root) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
    std::optional<Monitor> m;
    for (int i = 0; i < count; ++i)
        if (list[i].width > 0 && list[i].height > 0 && (!m || list[i].primary)) {
            m = Monitor{list[i].x, list[i].y, list[i].width, list[i].height};
            if (list[i].primary) break;
        }
    if (list) XRRFreeMonitors(list);
    return m;
}

// The primary monitor, else the primary output, else the whole screen.
Monitor X11Platform::PrimaryMonitor() const {
    int screen = DefaultScreen(dpy_);
    Monitor whole{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
    int event_base, error_base, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy_, &event_base, &error_base) ||
        !XRRQueryVersion(dpy_, &major, &minor))
        return whole;
    ::Window root = RootWindow(dpy_, screen);
    std::optional<Monitor> m;
    if (major > 1 || (major == 1 && minor >= 5)) m = PrimaryListedMonitor(dpy_, root);
    if (!m) m = PrimaryOutput(dpy_, root);
    return m.value_or(whole);
}

bool X11Platform::WindowManagerSupports(Atom feature) const {
    auto atoms = Property32(dpy_, DefaultRootWindow(dpy_), atoms_.NET_SUPPORTED, XA_ATOM, 4096);
    return std::find(atoms.begin(), atoms.end(), feature) != atoms.end();
}

// The name the running window manager gives itself on its check window; empty without one.
std::string X11Platform::WindowManagerName() const {
    auto check =
        Property32(dpy_, DefaultRootWindow(dpy_), atoms_.NET_SUPPORTING_WM_CHECK, XA_WINDOW, 1);
    if (check.size() != 1) return {};
    return Property8(dpy_, ::Window(check[0]), atoms_.NET_WM_NAME, atoms_.UTF8_STRING);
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
        t[EnterNotify] = &X11Window::OnEnter;
        t[LeaveNotify] = &X11Window::OnLeave;
        t[ClientMessage] = &X11Window::OnClientMessage;
        t[PropertyNotify] = &X11Window::OnProperty;
        t[DestroyNotify] = &X11Window::OnDestroy;
        t[MapNotify] = &X11Window::OnMap;
        return t;
    }();
    // The keyboard's layout changed while we run: keys are read through the new one. The
    // event names no window of ours.
    if (e.type == MappingNotify) {
        XMappingEvent m = e.xmapping;
        if (m.request == MappingKeyboard || m.request == MappingModifier)
            XRefreshKeyboardMapping(&m);
        return;
    }
    Handler h = e.type >= 0 && e.type < LASTEvent ? table[e.type] : nullptr;
    if (!h) return;
    for (X11Window* w : windows_)
        if (w->Handle() == e.xany.window) return (w->*h)(e);
}

void X11Platform::PaintAll() {
    for (X11Window* w : windows_)
        w->PaintDirty();
    XFlush(dpy_);
}

// Sleeps until the server sends something. XNextEvent would block too, but it cannot
// return from a connection that died under it.
void X11Platform::WaitForInput() {
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    XEventsQueued(dpy_, QueuedAfterReading);
}

// Paints only when no event is waiting, so that a burst of exposures paints once. Events
// are taken only once queued, so that a lost connection ends the loop instead of a read.
void X11Platform::Run() {
    quit_ = false;
    while (!quit_ && !Failed()) {
        if (XPending(dpy_) == 0) {
            PaintAll();
            if (!Failed() && XPending(dpy_) == 0) WaitForInput();
            continue;
        }
        XEvent e;
        XNextEvent(dpy_, &e);
        Dispatch(e);
    }
}

// ---- a window --------------------------------------------------------------------------

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                            FocusChangeMask | PropertyChangeMask | EnterWindowMask |
                            LeaveWindowMask;

X11Window::X11Window(X11Platform& platform, const WindowParams& params, WindowEvents& events)
    : platform_(platform), dpy_(platform.Dpy()), params_(params), events_(events),
      width_(params.client_width), height_(params.client_height) {
    // The title goes out as UTF-8 and as Latin-1 or compound text: malformed bytes become
    // U+FFFD once here, as the Windows build shows them.
    params_.caption = utf8::Sanitised(params_.caption);
    XSetWindowAttributes a{};
    a.background_pixel = platform.Format().Pixel(params.background);
    a.border_pixel = 0; // needed, as the colormap, where the visual is not the root's
    a.colormap = platform.colormap();
    a.bit_gravity = NorthWestGravity; // growing keeps what is drawn; only new area is exposed
    a.event_mask = kEventMask;
    window_ = XCreateWindow(
        dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(std::max(1, width_)),
        unsigned(std::max(1, height_)), 0, platform.Depth(), InputOutput, platform.visual(),
        CWBackPixel | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &a);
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
    SetNames();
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
    // WM_DELETE_WINDOW for the close box; _NET_WM_PING so that the window manager can tell
    // a busy program from a hung one.
    Atom protocols[] = {at.WM_DELETE_WINDOW, at.NET_WM_PING};
    XSetWMProtocols(dpy_, window_, protocols, 2);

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

// WM_NAME and WM_ICON_NAME as the ICCCM types them: Latin-1 STRING where the caption fits,
// else COMPOUND_TEXT that carries the UTF-8 in a segment of its own (ESC % G ... ESC % @).
// Encoded here: Xlib's converters would first load its locale database from files.
void X11Window::SetNames() {
    std::u32string text = utf8::Decode(params_.caption);
    bool latin1 = std::all_of(text.begin(), text.end(), [](char32_t c) { return c <= 0xFF; });
    std::string bytes;
    if (latin1)
        for (char32_t c : text)
            bytes += char(c);
    else
        bytes = "\x1b%G" + params_.caption + "\x1b%@";
    Atom type = latin1 ? XA_STRING : platform_.atoms().COMPOUND_TEXT;
    for (Atom property : {XA_WM_NAME, XA_WM_ICON_NAME})
        XChangeProperty(dpy_, window_, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
}

std::optional<X11Window::Extents> X11Window::FrameExtents() const {
    auto items = Property32(dpy_, window_, platform_.atoms().NET_FRAME_EXTENTS, XA_CARDINAL, 4);
    if (items.size() != 4) return std::nullopt;
    Extents extents;
    std::copy(items.begin(), items.end(), extents.begin());
    return extents;
}

// How long the map waits for the window manager to tell its frame. Those that answer do so
// in a millisecond or two; one that is slow or never answers must not hold the window back.
// Whatever is late is corrected once it arrives after the map.
constexpr auto kFrameExtentsPatience = std::chrono::milliseconds(10);
// Corrections after the map, at most: enough for a frame told in steps, too few to fight a
// window manager that places windows its own way.
constexpr int kMaxCorrections = 3;

// Asks the window manager for the frame it will add; nothing if it does not say in time.
// HACK: fluxbox: it offers the request but never answers it for an unmapped window; asking
// would only hold the window back for the whole patience.
std::optional<X11Window::Extents> X11Window::RequestFrameExtents() {
    const Atoms& at = platform_.atoms();
    if (!platform_.WindowManagerSupports(at.NET_REQUEST_FRAME_EXTENTS) ||
        platform_.WindowManagerName() == "Fluxbox")
        return std::nullopt;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = at.NET_REQUEST_FRAME_EXTENTS;
    request.xclient.format = 32;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(dpy_);
    auto deadline = Clock::now() + kFrameExtentsPatience;
    for (;;) {
        XEvent e;
        while (XCheckTypedWindowEvent(dpy_, window_, PropertyNotify, &e))
            if (e.xproperty.atom == at.NET_FRAME_EXTENTS) return FrameExtents();
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || Failed()) return std::nullopt;
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) > 0) XEventsQueued(dpy_, QueuedAfterReading);
    }
}

// The client area's top-left corner that puts the whole frame in the middle of the primary
// monitor, its title bar never above or left of it.
TPoint X11Window::CentredClient(const Extents& frame) const {
    Monitor m = platform_.PrimaryMonitor();
    int w = width_ + int(frame[0] + frame[1]), h = height_ + int(frame[2] + frame[3]);
    return {m.x + std::max(0, (m.width - w) / 2) + int(frame[0]),
            m.y + std::max(0, (m.height - h) / 2) + int(frame[2])};
}

// Static gravity: the position is the client area's own, with or without a frame, so the
// same request serves before and after the window manager has told its frame.
void X11Window::PlaceBeforeMap() {
    std::optional<Extents> frame = RequestFrameExtents();
    centred_with_ = frame.value_or(Extents{});
    corrections_left_ = kMaxCorrections;
    TPoint p = requested_ = CentredClient(centred_with_);
    XSizeHints size{};
    size.flags = PPosition | PSize | PWinGravity;
    size.x = p.X;
    size.y = p.Y;
    size.width = width_;
    size.height = height_;
    size.win_gravity = StaticGravity;
    if (!params_.sizeable) {
        size.flags |= PMinSize | PMaxSize;
        size.min_width = size.max_width = width_;
        size.min_height = size.max_height = height_;
    }
    XSetWMNormalHints(dpy_, window_, &size);
    XMoveWindow(dpy_, window_, p.X, p.Y);
}

bool X11Window::Maximised() const {
    const Atoms& at = platform_.atoms();
    bool maximised = params_.state == wsMaximized;
    for (unsigned long state : Property32(dpy_, window_, at.NET_WM_STATE, XA_ATOM, 64))
        maximised |= state == at.NET_WM_STATE_MAXIMIZED_VERT ||
                     state == at.NET_WM_STATE_MAXIMIZED_HORZ || state == at.NET_WM_STATE_FULLSCREEN;
    return maximised;
}

// HACK: kwin, awesome: they offer no _NET_REQUEST_FRAME_EXTENTS; fluxbox offers it but
// never answers for an unmapped window. All of them set _NET_FRAME_EXTENTS a few
// milliseconds after the map (awesome twice: the border, then the title bar): the window,
// centred on its client area until then, moves so that its whole frame is centred, unless
// it was maximised meanwhile.
void X11Window::Recentre(const Extents& frame) {
    if (frame == centred_with_) return;
    if (Maximised()) return StopPlacing();
    --corrections_left_;
    centred_with_ = frame;
    requested_ = CentredClient(frame);
    XMoveWindow(dpy_, window_, requested_.X, requested_.Y);
}

void X11Window::SetUserTime(Time time) {
    long value = long(time);
    XChangeProperty(dpy_, window_, platform_.atoms().NET_WM_USER_TIME, XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

// The launcher's feedback ends once the window is up (or, starting iconic, managed).
void X11Window::StartupComplete() {
    if (!startup_) return;
    const Atoms& at = platform_.atoms();
    SendStartupMessage(dpy_, at.NET_STARTUP_INFO_BEGIN, at.NET_STARTUP_INFO,
                       RemoveMessage(startup_->id));
    startup_.reset();
}

void X11Window::OnMap(const XEvent&) {
    StartupComplete();
}

// The startup id and the time of the launch go on the window before the map: the window
// manager ends the launcher's feedback by them and decides from the time whether the new
// window may take the focus.
void X11Window::Show() {
    if (!startup_ && (startup_ = platform_.TakeStartupId())) {
        const std::string& id = startup_->id;
        XChangeProperty(dpy_, window_, platform_.atoms().NET_STARTUP_ID,
                        platform_.atoms().UTF8_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(id.data()), int(id.size()));
        if (startup_->launch_time) SetUserTime(*startup_->launch_time);
    }
    if (params_.screen_center) PlaceBeforeMap();
    XMapWindow(dpy_, window_);
    Invalidate({0, 0, width_, height_});
}

void X11Window::OnProperty(const XEvent& e) {
    const Atoms& at = platform_.atoms();
    if (e.xproperty.state != PropertyNewValue) return;
    if (e.xproperty.atom == at.WM_STATE) StartupComplete(); // managed, perhaps iconic
    if (e.xproperty.atom != at.NET_FRAME_EXTENTS || corrections_left_ <= 0) return;
    if (std::optional<Extents> frame = FrameExtents()) Recentre(*frame);
}

// Painted in bands of a few rows: the client-side buffer stays small however large the
// window grows. Nothing to paint costs nothing.
void X11Window::PaintDirty() {
    TRect dirty = dirty_.Intersect({0, 0, width_, height_});
    dirty_ = {};
    if (dirty.IsEmpty()) return;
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

// A window manager tells the client area's place on the screen in a synthetic event; a
// place other than the one asked for means someone else (the user) moved the window.
void X11Window::OnConfigure(const XEvent& e) {
    width_ = e.xconfigure.width;
    height_ = e.xconfigure.height;
    if (e.xconfigure.send_event && TPoint{e.xconfigure.x, e.xconfigure.y} != requested_)
        StopPlacing();
}

void X11Window::OnButtonPress(const XEvent& e) {
    StopPlacing();
    SetUserTime(e.xbutton.time);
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
    StopPlacing();
    SetUserTime(e.xkey.time);
    events_.OnKeyDown(KeyOf(e.xkey), ModifiersOf(e.xkey));
}

void X11Window::OnKeyRelease(const XEvent& e) {
    events_.OnKeyUp(KeyOf(e.xkey), ModifiersOf(e.xkey));
}

// The window shows itself active exactly while keys typed come to it.
void X11Window::SetFocus(bool keyboard, bool pointer) {
    keyboard_focus_ = keyboard, pointer_focus_ = pointer;
    events_.OnActivate(keyboard || pointer);
}

// Grabs (a window manager's key bindings) do not change which window has the keyboard.
// NotifyPointer: the focus became the root's while the pointer is over the window.
void X11Window::OnFocusIn(const XEvent& e) {
    const XFocusChangeEvent& f = e.xfocus;
    if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyInferior) return;
    if (f.detail == NotifyPointer)
        SetFocus(keyboard_focus_, true);
    else
        SetFocus(true, false);
}

void X11Window::OnFocusOut(const XEvent& e) {
    const XFocusChangeEvent& f = e.xfocus;
    if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyInferior) return;
    if (f.detail == NotifyPointer)
        SetFocus(keyboard_focus_, false);
    else
        SetFocus(false, false);
}

// With the focus on the root (no window manager: the server's PointerRoot), moving the
// pointer moves the keyboard and no focus event says so; the crossing's focus flag does.
void X11Window::OnEnter(const XEvent& e) {
    const XCrossingEvent& c = e.xcrossing;
    if (c.mode == NotifyNormal && c.detail != NotifyInferior && c.focus && !keyboard_focus_)
        SetFocus(false, true);
}

void X11Window::OnLeave(const XEvent& e) {
    const XCrossingEvent& c = e.xcrossing;
    if (c.mode == NotifyNormal && c.detail != NotifyInferior && pointer_focus_)
        SetFocus(keyboard_focus_, false);
}

// Another program destroyed the window (as xkill-like tools may): there is nothing left to
// show or to close, so the program ends as on any other failure instead of idling unseen.
void X11Window::OnDestroy(const XEvent& e) {
    if (e.xdestroywindow.window == window_) Fail("the window was destroyed by another program");
}

void X11Window::OnClientMessage(const XEvent& e) {
    const Atoms& at = platform_.atoms();
    if (e.xclient.message_type != at.WM_PROTOCOLS || e.xclient.format != 32) return;
    Atom protocol = Atom(e.xclient.data.l[0]);
    if (protocol == at.WM_DELETE_WINDOW) events_.OnCloseRequest();
    if (protocol == at.NET_WM_PING) {
        XEvent pong = e;
        pong.xclient.window = DefaultRootWindow(dpy_);
        XSendEvent(dpy_, pong.xclient.window, False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &pong);
    }
}

} // namespace
} // namespace pl::x11

std::unique_ptr<pl::Platform> pl::CreatePlatform() {
    XSetErrorHandler(x11::OnXError);
    XSetIOErrorHandler(x11::OnXIoError);
    Display* dpy = x11::OpenDisplay();
    if (!dpy) return nullptr;
    XSetIOErrorExitHandler(dpy, x11::OnXIoErrorExit, nullptr);
    std::optional<x11::Screen> screen = x11::TrueColorScreen(dpy);
    if (!screen) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    return std::make_unique<x11::X11Platform>(dpy, *screen);
}

void pl::Abandon(std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, int(message.size()),
                 message.data());
    std::_Exit(1);
}
