// The X11 backend's windows: their properties, their place on the screen, their painting
// and their input.
#include "canvas.h"
#include "keysym.h"
#include "utf8.h"
#include "x11_density.h"
#include "x11_internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace pl::x11 {

// ---- a window --------------------------------------------------------------------------

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                            FocusChangeMask | PropertyChangeMask | EnterWindowMask |
                            LeaveWindowMask;

namespace {

// Where a window of that size is centred on the whole screen: the place a window manager that
// takes the position of a window when it is made (and ignores moves before the map) shows it.
TPoint ScreenCentre(Display* dpy, int width, int height) {
    int screen = DefaultScreen(dpy);
    return {std::max(0, (DisplayWidth(dpy, screen) - width) / 2),
            std::max(0, (DisplayHeight(dpy, screen) - height) / 2)};
}

} // namespace

X11Window::X11Window(X11Platform& platform, const WindowParams& params, WindowEvents& events)
    : unix::Surface(platform.shell()), platform_(platform), dpy_(platform.Dpy()), params_(params),
      events_(events), width_(platform.scale().ToDevice(params.client_width)),
      height_(platform.scale().ToDevice(params.client_height)) {
    // The title goes out as UTF-8 and as Latin-1 or compound text: malformed bytes become
    // U+FFFD once here, as the Windows build shows them.
    params_.caption = utf8::Sanitised(params_.caption);
    XSetWindowAttributes a{};
    a.background_pixel = platform.Format().Pixel(params.background);
    a.border_pixel = 0; // needed, as the colormap, where the visual is not the root's
    a.colormap = platform.colormap();
    a.bit_gravity = NorthWestGravity; // growing keeps what is drawn; only new area is exposed
    a.event_mask = kEventMask;
    if (params_.screen_center) requested_ = ScreenCentre(dpy_, width_, height_);
    window_ = XCreateWindow(
        dpy_, DefaultRootWindow(dpy_), requested_.X, requested_.Y, unsigned(std::max(1, width_)),
        unsigned(std::max(1, height_)), 0, platform.Depth(), InputOutput, platform.visual(),
        CWBackPixel | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &a);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    SetProperties();
    // Asked at once, before even finding out whether the window manager answers such a
    // request (a question of its own): it answers while the program loads the rest.
    if (params_.screen_center) RequestFrameExtents();
}

X11Window::~X11Window() {
    platform_.Forget(this);
    if (!platform_.Connected()) return;
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
}

void X11Window::SetUtf8(Atom property, std::string_view text) {
    XChangeProperty(dpy_, window_, property, platform_.atoms().UTF8_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
}

void X11Window::WriteTitle() {
    SetNames();
    SetUtf8(platform_.atoms().NET_WM_NAME, params_.caption);
    SetUtf8(platform_.atoms().NET_WM_ICON_NAME, params_.caption);
}

void X11Window::SetProperties() {
    const Atoms& at = platform_.atoms();
    WriteTitle();

    // Instance: RESOURCE_NAME where the user set one, else the program file's name (ICCCM; the
    // program takes no -name, as it reads no arguments); class: the form's class, as Windows
    // registers it.
    const char* resource_name = std::getenv("RESOURCE_NAME");
    std::string instance =
        resource_name && *resource_name ? resource_name : program_invocation_short_name;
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
}

// What the window manager reads when it takes the window on, written together before the map.
void X11Window::WriteState() {
    const Atoms& at = platform_.atoms();
    WriteSizeHints();
    WriteFrameHints();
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

// Any client may set the property: each side is taken as the 32-bit number it is and bounded
// to what a frame can be, and a property of another length is none.
std::optional<X11Window::Extents> X11Window::FrameExtents() const {
    constexpr int kMaxSide = 512;
    auto items = Property32(dpy_, window_, platform_.atoms().NET_FRAME_EXTENTS, XA_CARDINAL, 5);
    if (items.size() != 4) return std::nullopt;
    Extents extents;
    for (std::size_t i = 0; i < extents.size(); ++i)
        extents[i] = std::clamp(int(std::int32_t(std::uint32_t(items[i]))), 0, kMaxSide);
    return extents;
}

// How long the map waits for the window manager to tell its frame. Those that answer do so
// in a millisecond or two; one that is slow or never answers must not hold the window back.
// Whatever is late is corrected once it arrives after the map.
constexpr auto kFrameExtentsPatience = std::chrono::milliseconds(10);
// Where the frame decides the density the window is shown at (a dense small screen), which
// cannot change once its text is made: longer, as a busy machine may need.
constexpr auto kDensityFramePatience = std::chrono::milliseconds(250);
// Corrections after the map, at most: enough for a frame told in steps, too few to fight a
// window manager that places windows its own way.
constexpr int kMaxCorrections = 3;

// Asks the window manager for the frame it will add, without waiting for the answer. Sent
// to whoever listens: one that does not know the request lets it go.
void X11Window::RequestFrameExtents() {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = platform_.atoms().NET_REQUEST_FRAME_EXTENTS;
    request.xclient.format = 32;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(dpy_);
    frame_asked_ = true;
}

// The frame the window manager tells, if it does so in time.
std::optional<X11Window::Extents> X11Window::AwaitFrameExtents(Clock::time_point deadline) {
    const Atoms& at = platform_.atoms();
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
    const Monitor& m = monitor_;
    int w = width_ + frame[0] + frame[1], h = height_ + frame[2] + frame[3];
    return {m.x + std::max(0, (m.width - w) / 2) + frame[0],
            m.y + std::max(0, (m.height - h) / 2) + frame[2]};
}

namespace {
TPoint Corner(const std::array<int, 4>& frame) {
    return {frame[0], frame[2]};
}
TPoint operator+(TPoint a, TPoint b) {
    return {a.X + b.X, a.Y + b.Y};
}
TPoint operator-(TPoint a, TPoint b) {
    return {a.X - b.X, a.Y - b.Y};
}
bool Has(const std::vector<unsigned long>& atoms, Atom atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}
} // namespace

// Static gravity: the position is the client area's own, with or without a frame, so the
// same request serves before and after the window manager has told its frame. A window
// manager that never tells its frame gets the plain request instead: it may read static
// gravity its own way, and has nothing later to correct by.
// The frame was asked for when the window was made, or is asked for now; the monitor, and
// whether the window manager answers at all, are asked while it works the frame out.
// HACK: fluxbox: it offers the request but never answers it for an unmapped window; waiting
// would only hold the window back for the whole patience.
void X11Window::LearnDesktop() {
    if (!frame_asked_) RequestFrameExtents();
    monitor_ = platform_.PrimaryMonitor();
    const Atoms& at = platform_.atoms();
    const auto features = platform_.WindowManagerFeatures();
    static_gravity_ = features.empty() || Has(features, at.NET_FRAME_EXTENTS);
    if (!platform_.scale().IsOne()) work_area_ = platform_.WorkArea(monitor_);
    std::optional<Extents> frame;
    if (Has(features, at.NET_REQUEST_FRAME_EXTENTS) && platform_.WindowManagerName() != "Fluxbox")
        frame = AwaitFrameExtents(
            Clock::now() + (FrameDecidesDensity() ? kDensityFramePatience : kFrameExtentsPatience));
    frame_asked_ = false;
    centred_with_ = frame.value_or(Extents{});
}

// At a density above one, a window that a frame could push past the work area's edges.
bool X11Window::FrameDecidesDensity() const {
    constexpr int kLargestFrame = 128; // device pixels, both sides together
    return !platform_.scale().IsOne() && (width_ + kLargestFrame > work_area_.width ||
                                          height_ + kLargestFrame > work_area_.height);
}

void X11Window::CentreBeforeMap() {
    corrections_left_ = kMaxCorrections;
    requested_ = CentredClient(centred_with_);
    XMoveWindow(dpy_, window_, requested_.X, requested_.Y);
}

// At the desktop's density the window with its frame may not fit the monitor beside its
// panels (a dense small screen): it is then shown at the largest density at which it does.
void X11Window::FitToWorkArea() {
    const Monitor& area = work_area_;
    const Extents& f = centred_with_;
    const int dpi = FittingDpi(platform_.scale().Dpi(), params_.client_width, params_.client_height,
                               {area.width - f[0] - f[1], area.height - f[2] - f[3]});
    if (dpi == platform_.scale().Dpi() || !platform_.shell().SettleScale(dpi)) return;
    width_ = platform_.scale().ToDevice(params_.client_width);
    height_ = platform_.scale().ToDevice(params_.client_height);
    XResizeWindow(dpy_, window_, unsigned(std::max(1, width_)), unsigned(std::max(1, height_)));
}

// The size, the place the program chose (and that it cannot be resized, where it cannot),
// as the hints say them; written before the map and whenever one changes.
void X11Window::WriteSizeHints() {
    const int width = platform_.scale().ToDevice(params_.client_width);
    const int height = platform_.scale().ToDevice(params_.client_height);
    XSizeHints size{};
    size.flags = PSize;
    size.width = width;
    size.height = height;
    if (params_.screen_center) {
        size.flags |= PPosition;
        size.x = requested_.X;
        size.y = requested_.Y;
    }
    if (static_gravity_) {
        size.flags |= PWinGravity;
        size.win_gravity = StaticGravity;
    }
    if (!params_.Sizeable()) {
        size.flags |= PMinSize | PMaxSize;
        size.min_width = size.max_width = width;
        size.min_height = size.max_height = height;
    }
    XSetWMNormalHints(dpy_, window_, &size);
}

// The frame and the boxes on it, as Motif's hints say them, which window managers read: none
// for the ordinary resizable frame with both boxes, which every window manager gives anyway.
// A dialog's frame has neither box; a window without a frame has no title bar to show them.
void X11Window::WriteFrameHints() {
    const Atom motif = platform_.atoms().MOTIF_WM_HINTS;
    const bool dialog = params_.border == bsDialog, sizeable = params_.Sizeable();
    const bool minimize = params_.minimize_box && !dialog,
               maximize = params_.maximize_box && !dialog;
    if (sizeable && minimize && maximize) return void(XDeleteProperty(dpy_, window_, motif));
    constexpr long kFunctions = 1, kDecorations = 2;
    constexpr long kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
    constexpr long kBorder = 2, kResizeHandles = 4, kTitle = 8, kMenu = 16, kMinimizeBox = 32,
                   kMaximizeBox = 64;
    long functions = kMove | kClose | (sizeable ? kResize : 0) | (minimize ? kMinimize : 0) |
                     (maximize ? kMaximize : 0);
    long decorations = kBorder | kTitle | kMenu | (sizeable ? kResizeHandles : 0) |
                       (minimize ? kMinimizeBox : 0) | (maximize ? kMaximizeBox : 0);
    long hints[5] = {kFunctions | kDecorations, functions,
                     params_.border == bsNone ? 0 : decorations, 0, 0};
    XChangeProperty(dpy_, window_, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

// What was written when the window was made is written again where it differs; the window
// manager may grant another size than the one asked for, which then arrives as any resize.
void X11Window::Change(const WindowParams& params) {
    const WindowParams old = std::exchange(params_, params);
    params_.caption = utf8::Sanitised(params_.caption);
    if (params_.caption != old.caption) WriteTitle();
    if (params_.background != old.background) {
        XSetWindowBackground(dpy_, window_, platform_.Format().Pixel(params_.background));
        InvalidateDevice({0, 0, width_, height_});
    }
    const bool resized =
        params_.client_width != old.client_width || params_.client_height != old.client_height;
    if (resized || params_.border != old.border) WriteSizeHints();
    if (params_.border != old.border || params_.minimize_box != old.minimize_box ||
        params_.maximize_box != old.maximize_box)
        WriteFrameHints();
    if (resized)
        XResizeWindow(dpy_, window_,
                      unsigned(std::max(1, platform_.scale().ToDevice(params_.client_width))),
                      unsigned(std::max(1, platform_.scale().ToDevice(params_.client_height))));
    XFlush(dpy_);
}

// Puts the client area at `client`, by the window manager's way of placing. The place goes
// into the hints as well as into the request: a window manager that takes the window on only
// after a late move places it by its hints.
void X11Window::MoveTo(TPoint client) {
    requested_ = client - frame_offset_;
    WriteSizeHints();
    XMoveWindow(dpy_, window_, requested_.X, requested_.Y);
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
    if (frame == centred_with_ && !unexplained_) return;
    if (Maximised()) return StopPlacing();
    if (unexplained_) {
        if (*unexplained_ != requested_ + Corner(frame)) return StopPlacing();
        frame_offset_ = Corner(frame);
        unexplained_.reset();
    }
    --corrections_left_;
    centred_with_ = frame;
    MoveTo(CentredClient(frame));
}

// A window manager tells where it put the client area. Before the user acts, a place shifted
// from the request by exactly the frame's top-left corner is its own way of placing: it put the
// frame there, not the client area (it ignores static gravity), and the frame it tells may
// only follow. Any other place means someone else moved the window.
// HACK: Enlightenment: it answers the frame request at once with an empty frame, places the
// frame where the client area was asked for, tells that place, and only then its real frame.
void X11Window::OnPlaced(TPoint client) {
    if (corrections_left_ <= 0 || client == requested_ + frame_offset_) return;
    const bool shifted = frame_offset_ == TPoint{};
    if (shifted && Corner(centred_with_) != TPoint{} &&
        client == requested_ + Corner(centred_with_)) {
        frame_offset_ = Corner(centred_with_);
        return MoveTo(CentredClient(centred_with_));
    }
    if (shifted && Corner(centred_with_) == TPoint{} && !unexplained_) {
        unexplained_ = client;
        return;
    }
    StopPlacing();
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
// window may take the focus. The map goes out at once, so that the window manager frames the
// window while the program lays it out; the window is painted once, at its first exposure.
void X11Window::Show() {
    if (!startup_ && (startup_ = platform_.TakeStartupId())) {
        SetUtf8(platform_.atoms().NET_STARTUP_ID, startup_->id);
        if (startup_->launch_time) SetUserTime(*startup_->launch_time);
    }
    const bool dense = !platform_.scale().IsOne();
    if (params_.screen_center || dense) LearnDesktop();
    if (dense) FitToWorkArea();
    if (params_.screen_center) CentreBeforeMap();
    WriteState();
    XMapWindow(dpy_, window_);
    XFlush(dpy_);
}

void X11Window::Invalidate(const TRect& r) {
    InvalidateDevice(platform_.scale().ToDevice(r));
}

void X11Window::OnProperty(const XEvent& e) {
    const Atoms& at = platform_.atoms();
    if (e.xproperty.state != PropertyNewValue) return;
    if (e.xproperty.atom == at.WM_STATE) {
        StartupComplete(); // managed, perhaps iconic
        auto state = Property32(dpy_, window_, at.WM_STATE, at.WM_STATE, 1);
        if (!state.empty() && state[0] == IconicState) presented_ = true;
    }
    if (e.xproperty.atom != at.NET_FRAME_EXTENTS || corrections_left_ <= 0) return;
    if (std::optional<Extents> frame = FrameExtents()) Recentre(*frame);
}

// Painted in bands of a few rows, 64 KiB at most: the client-side buffer stays small however
// large the window grows or dense the screen is. Nothing to paint costs nothing.
void X11Window::PaintDirty() {
    TRect dirty = dirty_.Intersect({0, 0, width_, height_});
    dirty_ = {};
    if (dirty.IsEmpty()) return;
    constexpr int kBandPixels = 1 << 14;
    const int rows = std::max(1, kBandPixels / dirty.Width());
    for (int top = dirty.Top; top < dirty.Bottom && !Failed(); top += rows)
        PaintBand({dirty.Left, top, dirty.Right, std::min(dirty.Bottom, top + rows)});
    presented_ = presented_ || exposed_;
}

void X11Window::PaintBand(const TRect& band) {
    band_.resize(std::size_t(band.Width()) * band.Height());
    PixelBlock block{band_.data(), band};
    soft::ScaledCanvas canvas(block, platform_.scale());
    events_.OnPaint(canvas, platform_.scale().Covering(band));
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

void X11Window::AccessibleChanged(const a11y::Event& event) {
    platform_.shell().Changed(*this, event);
}

// Asked only by a screen reader, so the round trip costs nobody else.
TRect X11Window::ScreenArea() {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy_, window_, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return Bounds(x, y, width_, height_);
}

void X11Window::OnExpose(const XEvent& e) {
    const XExposeEvent& x = e.xexpose;
    exposed_ = true;
    InvalidateDevice(Bounds(x.x, x.y, x.width, x.height));
}

// The server tells the size; a window manager tells the client area's place on the screen in
// a synthetic notice, which any client can send and so tells a place, never a size (ICCCM).
void X11Window::OnConfigure(const XEvent& e) {
    const XConfigureEvent& c = e.xconfigure;
    if (c.send_event) return OnPlaced({c.x, c.y});
    width_ = c.width;
    height_ = c.height;
}

// The unit whose device pixels hold the pointer: a press anywhere on a control's pixels is
// on the control, and one pixel beside it is not.
TPoint X11Window::ToUnits(int x, int y) const {
    return {platform_.scale().ToUnit(x), platform_.scale().ToUnit(y)};
}

void X11Window::OnButtonPress(const XEvent& e) {
    StopPlacing();
    SetUserTime(e.xbutton.time);
    if (e.xbutton.button == Button1) events_.OnMouseDown(ToUnits(e.xbutton.x, e.xbutton.y));
}

void X11Window::OnButtonRelease(const XEvent& e) {
    if (e.xbutton.button == Button1) events_.OnMouseUp(ToUnits(e.xbutton.x, e.xbutton.y));
}

void X11Window::OnMotion(const XEvent& e) {
    events_.OnMouseMove(ToUnits(e.xmotion.x, e.xmotion.y));
}

namespace {
Key KeyOf(const XKeyEvent& e) {
    return keysym::KeyOf(std::uint32_t(XLookupKeysym(const_cast<XKeyEvent*>(&e), 0)));
}
unsigned ModifiersOf(const XKeyEvent& e) {
    unsigned m = None;
    if (e.state & ShiftMask) m |= Shift;
    if (e.state & ControlMask) m |= Ctrl;
    if (e.state & Mod1Mask) m |= Alt;
    return m;
}

// The key as a screen reader is told of it. XLookupString gives the keysym at the shift level
// typed; its own text is Latin-1 and says only whether Control made the key a control
// character.
atspi::Key ReaderKey(const XKeyEvent& e) {
    char text[16] = {};
    KeySym keysym = NoSymbol;
    int length = XLookupString(const_cast<XKeyEvent*>(&e), text, sizeof text - 1, &keysym, nullptr);
    bool control = length > 0 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F);
    // Asked only for a key that types nothing: Xlib allocates the names of Unicode keysyms
    // and never frees them.
    return unix::ReaderKey({e.type == KeyPress, std::uint32_t(keysym), e.keycode, e.state & 0xFFFF,
                            std::uint32_t(e.time), control},
                           [](std::uint32_t k) -> const char* { return XKeysymToString(k); });
}
} // namespace

// A held key repeats as a release and a press, stamped apart by as long as the server took
// between reading its clock for each, and not always sent in one piece (on a busy machine, a
// good many ms either way). Where the server cannot tell them apart itself, a release waits
// that long for the press of a repeat, and goes with it, so that Space clicks once, on the
// last release; any other input lets it go first.
constexpr auto kRepeatWait = std::chrono::milliseconds(100);
constexpr Time kRepeatSpan = 100; // ms, in the server's time

void X11Window::OnKeyPress(const XEvent& e) {
    const bool repeat = held_release_ && held_release_->keycode == e.xkey.keycode &&
                        e.xkey.time - held_release_->time < kRepeatSpan;
    if (repeat)
        held_release_.reset();
    else
        ReleaseHeld();
    StopPlacing();
    SetUserTime(e.xkey.time);
    OfferKey(e.xkey,
             [this, key = KeyOf(e.xkey), m = ModifiersOf(e.xkey)] { events_.OnKeyDown(key, m); });
}

void X11Window::OnKeyRelease(const XEvent& e) {
    if (!platform_.DetectableRepeat()) {
        ReleaseHeld();
        held_release_ = e.xkey;
        held_until_ = Clock::now() + kRepeatWait;
        return;
    }
    DeliverRelease(e.xkey);
}

void X11Window::DeliverRelease(const XKeyEvent& release) {
    OfferKey(release,
             [this, key = KeyOf(release), m = ModifiersOf(release)] { events_.OnKeyUp(key, m); });
}

void X11Window::ReleaseHeld() {
    if (std::optional<XKeyEvent> release = std::exchange(held_release_, std::nullopt))
        DeliverRelease(*release);
}

std::optional<Clock::time_point> X11Window::HeldUntil() const {
    if (!held_release_) return std::nullopt;
    return held_until_;
}

void X11Window::OfferKey(const XKeyEvent& e, std::function<void()> deliver) {
    platform_.shell().OfferKey(*this, ReaderKey(e), std::move(deliver));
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
// Only the server's own notice counts: any client can send one that looks the same.
void X11Window::OnDestroy(const XEvent& e) {
    if (!e.xdestroywindow.send_event && e.xdestroywindow.window == window_)
        Fail("the window was destroyed by another program");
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

} // namespace pl::x11
