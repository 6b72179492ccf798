// The X11 backend, on Xlib. This file: the display, its visual and monitors, the error
// handlers and the event loop; x11_window.cpp: the windows; x11_startup.cpp: startup
// notification.
//
// Does: one top-level window per form with ICCCM/EWMH properties (WM_NAME and
// _NET_WM_NAME, WM_CLASS with the form's class, WM_DELETE_WINDOW and _NET_WM_PING,
// _NET_WM_PID, _NET_WM_USER_TIME, a launcher's _NET_STARTUP_ID), centring on the primary
// monitor with the frame the window manager announces, before the map where it answers in
// time and right after it where it tells only then, client-side drawing put with XPutImage
// on a TrueColor visual of any depth, at the desktop's density (Xft.dpi: the program's 96-dpi
// units shown enlarged, text rasterised at the device size, input mapped back), and a blocking
// event loop (poll on the connection) dispatched through a table, which also waits on the
// accessibility bridge's buses (the root window's AT_SPI_BUS tells it where the desktop's is). X
// protocol errors and a lost connection become the layer's failure, reported once by the
// application. Does not: set an icon, draw scroll bars or use timers. A start state comes from the
// form's WindowState; X11 passes a program no show command, so beyond that the window manager's own
// rules for the window class decide whether it opens maximised or minimised.
#include "backends.h"
#include "x11_density.h"
#include "x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pl::x11 {

namespace {

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};

// A property's items when it has the type and the item size asked for; none otherwise.
struct RawProperty {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long count = 0;
};

RawProperty ReadProperty(Display* dpy, ::Window w, Atom property, Atom type, int format,
                         long max_longs) {
    Atom actual;
    int actual_format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    RawProperty p;
    if (XGetWindowProperty(dpy, w, property, 0, max_longs, False, type, &actual, &actual_format,
                           &count, &after, &data) != Success)
        return p;
    p.data.reset(data);
    if (data && actual_format == format) p.count = count;
    return p;
}

} // namespace

std::vector<unsigned long> Property32(Display* dpy, ::Window w, Atom property, Atom type,
                                      long max_items) {
    RawProperty p = ReadProperty(dpy, w, property, type, 32, max_items);
    auto* values = reinterpret_cast<unsigned long*>(p.data.get());
    return {values, values + p.count};
}

std::string Property8(Display* dpy, ::Window w, Atom property, Atom type) {
    RawProperty p = ReadProperty(dpy, w, property, type, 8, 1024);
    return {reinterpret_cast<char*>(p.data.get()), p.count};
}

namespace {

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

// The process's one platform, for the error handler, which Xlib gives nothing else.
const X11Platform* the_platform = nullptr;

// A window that is not ours may be gone before we ask about it: a window manager's check
// window left behind in a root property when it died, say. That is no failure of ours.
bool ForeignWindowGone(const XErrorEvent& e) {
    return e.error_code == BadWindow && !(the_platform && the_platform->WindowOf(e.resourceid));
}

// Errors reach the handlers with nobody's frame to return a value to: they are recorded,
// and the event loop, which checks after every event, ends so that the application can
// report them.
int OnXError(Display* dpy, XErrorEvent* e) {
    if (ForeignWindowGone(*e)) return 0;
    // A request on a window of ours that no longer exists: someone else destroyed it, and
    // the server's notice of that may still wait in the queue behind this answer.
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && the_platform &&
        the_platform->WindowOf(e->resourceid)) {
        Fail("the window was destroyed by another program");
        return 0;
    }
    char text[256] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    Fail("the X server refused a request (" + std::string(text) + ", request " +
         std::to_string(e->request_code) + "." + std::to_string(e->minor_code) + ")");
    return 0;
}

bool connection_lost = false;

// Xlib and the transport under it write a server's refusal to connect straight to stderr, and a
// connection lost inside XOpenDisplay's own requests ends the process before any handler of
// the display is set. While the display opens, stderr goes to a pipe, so that what was said
// reaches the one line the program writes.
class OpeningDisplay {
public:
    OpeningDisplay() {
        int fds[2];
        saved_ = dup(STDERR_FILENO);
        if (saved_ < 0 || pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            Close(saved_);
            return;
        }
        read_ = fds[0];
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        current = this;
    }
    ~OpeningDisplay() { Said(); }
    OpeningDisplay(const OpeningDisplay&) = delete;
    OpeningDisplay& operator=(const OpeningDisplay&) = delete;

    // Gives stderr back, and what was written to it meanwhile.
    std::string Said() {
        current = nullptr;
        if (saved_ < 0) return {};
        dup2(saved_, STDERR_FILENO);
        Close(saved_);
        std::string text;
        char chunk[512];
        for (ssize_t n; (n = read(read_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, std::size_t(n));
        Close(read_);
        return text;
    }

    static inline OpeningDisplay* current = nullptr;

private:
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int saved_ = -1, read_ = -1;
};

int OnXIoError(Display*) {
    connection_lost = true;
    if (OpeningDisplay::current) {
        OpeningDisplay::current->Said();
        Abandon("lost the connection to the X display");
    }
    Fail("lost the connection to the X display");
    return 0;
}

// Returning here, instead of Xlib's exit, leaves the display marked dead: later calls on it
// do nothing, and the loop returns to the application.
void OnXIoErrorExit(Display*, void*) {
}

// The server's reason, as one line of plain text.
std::string Reason(std::string_view said) {
    std::string line;
    for (char c : said) {
        bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space && (line.empty() || line.back() == ' ')) continue;
        if (space || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) line += space ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line.substr(0, 200);
}

Display* OpenDisplay() {
    OpeningDisplay opening;
    Display* dpy = XOpenDisplay(nullptr);
    const std::string said = opening.Said();
    if (dpy) {
        std::fputs(said.c_str(), stderr); // nothing of ours: passed on as it came
        return dpy;
    }
    std::string name = XDisplayName(nullptr);
    std::string reason = Reason(said);
    Fail((name.empty() ? "cannot open the X display: DISPLAY is not set"
                       : "cannot open the X display \"" + name + "\"") +
         (reason.empty() ? "" : ": " + reason));
    return nullptr;
}

} // namespace

// ---- the platform ----------------------------------------------------------------------

// The root window's AT_SPI_BUS tells the bridge where the desktop's accessibility bus is.
X11Platform::X11Platform(Display* dpy, Screen screen, Scale scale)
    : dpy_(dpy), screen_(screen), format_(screen.visual), shell_(scale, [this] {
          return Property8(dpy_, DefaultRootWindow(dpy_), atoms_.AT_SPI_BUS, XA_STRING);
      }) {
    XInternAtoms(dpy_, const_cast<char**>(kAtomNames), int(std::size(kAtomNames)), False,
                 reinterpret_cast<Atom*>(&atoms_));
    the_platform = this;
}

// The registry is left (the shell goes first) before the display goes, whatever state the bus
// is in. A lost display is left as it is: the process ends at once, and Xlib would only be
// asked to flush into a dead connection.
X11Platform::~X11Platform() {
    the_platform = nullptr;
    if (!Connected()) return;
    if (screen_.own_colormap) XFreeColormap(dpy_, screen_.colormap);
    XCloseDisplay(dpy_);
}

bool X11Platform::Connected() const {
    return !connection_lost;
}

std::unique_ptr<Window> X11Platform::CreateWindow(const WindowParams& params,
                                                  WindowEvents& events) {
    auto w = std::make_unique<X11Window>(*this, params, events);
    // A held key then repeats as presses alone, as on Windows: Space clicks once, on release.
    // Set once the first window has asked for its frame: its round trips wait behind that.
    if (!keyboard_set_) {
        Bool supported = False;
        detectable_repeat_ = XkbSetDetectableAutoRepeat(dpy_, True, &supported) && supported;
        keyboard_set_ = true;
    }
    windows_.push_back(w.get());
    shell_.Add(*w);
    return w;
}

void X11Platform::Forget(X11Window* w) {
    std::erase(windows_, w);
    shell_.Remove(*w);
}

namespace {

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

} // namespace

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

Monitor X11Platform::WorkArea(const Monitor& m) const {
    ::Window root = DefaultRootWindow(dpy_);
    auto desktop = Property32(dpy_, root, atoms_.NET_CURRENT_DESKTOP, XA_CARDINAL, 1);
    auto areas = Property32(dpy_, root, atoms_.NET_WORKAREA, XA_CARDINAL, 4 * 64);
    std::size_t at = desktop.empty() ? 0 : 4 * std::size_t(std::min(desktop[0], 63ul));
    if (areas.size() < at + 4) at = 0;
    if (areas.size() < at + 4) return m;
    // Any client may set it: taken as the 32-bit numbers they are, and only within the monitor.
    auto item = [&](std::size_t i) { return long(std::int32_t(std::uint32_t(areas[at + i]))); };
    const long x0 = std::max<long>(m.x, item(0)), y0 = std::max<long>(m.y, item(1));
    const long x1 = std::min<long>(long(m.x) + m.width, item(0) + item(2));
    const long y1 = std::min<long>(long(m.y) + m.height, item(1) + item(3));
    if (x1 <= x0 || y1 <= y0) return m;
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

X11Window* X11Platform::WindowOf(XID window) const {
    for (X11Window* w : windows_)
        if (w->Handle() == window) return w;
    return nullptr;
}

std::vector<unsigned long> X11Platform::WindowManagerFeatures() const {
    return Property32(dpy_, DefaultRootWindow(dpy_), atoms_.NET_SUPPORTED, XA_ATOM, 4096);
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
    X11Window* w = h ? WindowOf(e.xany.window) : nullptr;
    if (!w) return;
    // A release held for a repeat's press goes before any other input.
    if (e.type != KeyPress && e.type != Expose && e.type != PropertyNotify &&
        e.type != ConfigureNotify)
        w->ReleaseHeld();
    (w->*h)(e);
}

// Releases held for the press of a repeat that are due now go; the next is waited for at most
// until it is due.
int X11Platform::ReleaseHeldKeys() {
    int timeout_ms = -1;
    const Clock::time_point now = Clock::now();
    for (X11Window* w : windows_)
        if (std::optional<Clock::time_point> until = w->HeldUntil()) {
            if (*until <= now) {
                w->ReleaseHeld();
                timeout_ms = 0;
                continue;
            }
            const int left =
                int(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
            timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
        }
    return timeout_ms;
}

void X11Platform::PaintAll() {
    for (X11Window* w : windows_)
        w->PaintDirty();
    if (!Failed()) XFlush(dpy_);
}

// The events that have come so far, and no more: later ones wait for the next turn.
void X11Platform::DispatchQueued() {
    for (int n = XEventsQueued(dpy_, QueuedAlready); n > 0 && !quit_ && !Failed(); --n) {
        XEvent e;
        XNextEvent(dpy_, &e);
        Dispatch(e);
    }
}

// Each turn takes the events queued, paints what they left to paint (a burst of exposures
// that came together paints once), and gives the accessibility bridge its turn, so that a
// steady stream of X events starves neither. It sleeps only with nothing left to do. Events
// are taken only once queued, so that a lost connection ends the loop instead of a read.
void X11Platform::Run() {
    quit_ = false;
    while (!quit_ && !Failed()) {
        DispatchQueued();
        if (quit_ || Failed()) break;
        PaintAll();
        if (std::any_of(windows_.begin(), windows_.end(),
                        [](const X11Window* w) { return w->Presented(); }))
            shell_.Presented();
        const int held_ms = ReleaseHeldKeys();
        // Asking may find the connection lost, whose descriptor is then no more.
        const bool idle = XEventsQueued(dpy_, QueuedAfterFlush) == 0 && held_ms != 0;
        if (Failed()) break;
        // XNextEvent would block too, but it cannot return from a connection that died under it.
        shell_.Wait(ConnectionNumber(dpy_), idle ? held_ms : 0);
        XEventsQueued(dpy_, QueuedAfterReading);
    }
}

} // namespace pl::x11

namespace pl::x11 {
namespace {

std::unique_ptr<Platform> Start() {
    // The connection's library writes with writev, which raises SIGPIPE once the server has
    // gone; ignored, the write fails and the lost connection is reported as any other.
    std::signal(SIGPIPE, SIG_IGN);
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
    Display* dpy = OpenDisplay();
    if (!dpy) return nullptr;
    XSetIOErrorExitHandler(dpy, OnXIoErrorExit, nullptr);
    std::optional<Screen> screen = TrueColorScreen(dpy);
    if (!screen) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    const char* resources = XResourceManagerString(dpy);
    Scale scale(XftDpi(resources ? resources : ""));
    return std::make_unique<X11Platform>(dpy, *screen, scale);
}

// A display is named; whether a server answers there, only connecting tells.
const char* NoDisplayNamed() {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? nullptr : "cannot open the X display: DISPLAY is not set";
}

const Backend kX11{"x11", 20, NoDisplayNamed, Start};
const BackendRegistration registration(kX11);

} // namespace
} // namespace pl::x11
