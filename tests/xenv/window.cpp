// Window queries, screen captures, XTest input and window-manager requests.
#include "internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace xenv {
namespace detail {
namespace {

// Xlib ignores the value returned here. Returning at all makes it carry on, and the failed call
// then reports through its own result, as the zero status of XQueryTree that callers test.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// Xlib ends the process itself if this handler returns, so it leaves first with a message of its
// own. _Exit runs no atexit handlers or static destructors, which might otherwise talk to the dead
// connection.
int LostServer(Display*) {
    std::fputs("xenv: lost the connection to the X server\n", stderr);
    std::_Exit(1);
}

} // namespace

// Both handlers hold for the whole process rather than for one Display, so they also cover the
// extra connection that Ping opens.
void InstallErrorHandlers() {
    XSetErrorHandler(IgnoreError);
    XSetIOErrorHandler(LostServer);
}

// Interns with only_if_exists set: a name the server has never seen gives None, and no window can
// carry such a property. The read asks for at most 1 << 20 units of 32 bits, which is 4 MiB.
RawProperty ReadProperty(Display* dpy, Window w, const char* name) {
    RawProperty p;
    const Atom atom = XInternAtom(dpy, name, True);
    if (atom == None || w == None) return p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, atom, 0, 1L << 20, False, AnyPropertyType, &p.type, &p.format,
                           &p.items, &after, &data) != Success)
        return RawProperty{};
    p.data.reset(data);
    return p;
}

// Candidates keep the order in which they were gathered, so a window from the client list comes
// before those found by walking the tree. One found both ways is returned once.
std::vector<Window> WindowsOfProcess(Display* dpy, pid_t pid) {
    const Window root = DefaultRootWindow(dpy);
    std::vector<Window> candidates;
    for (long w : CardinalProperty(dpy, root, "_NET_CLIENT_LIST"))
        candidates.push_back(Window(w));
    // The root's children, and theirs: a window manager that lists no clients may have put
    // the window into a frame.
    auto add_children = [&](Window w) {
        Window root_return = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        // A window that vanished since it was listed adds nothing, and the search goes on with the
        // others.
        if (!XQueryTree(dpy, w, &root_return, &parent, &children, &count)) return std::size_t(0);
        std::unique_ptr<Window, XFreeDeleter> owner(children);
        candidates.insert(candidates.end(), children, children + count);
        return std::size_t(count);
    };
    // Marks where the root's children will begin. With 2 listed clients and 3 children, the loop
    // visits indexes 2 to 4; the grandchildren it appends lie beyond that fixed bound and are not
    // searched further. It goes by index because appending may move the vector's storage.
    const std::size_t listed = candidates.size();
    const std::size_t top = add_children(root);
    for (std::size_t i = listed; i < listed + top; ++i)
        add_children(candidates[i]);
    std::vector<Window> result;
    for (Window w : candidates) {
        const auto p = CardinalProperty(dpy, w, "_NET_WM_PID");
        // A window without the property, or with more than one value in it, is not taken for the
        // process's own.
        if (p.size() == 1 && p[0] == pid &&
            std::find(result.begin(), result.end(), w) == result.end())
            result.push_back(w);
    }
    return result;
}

} // namespace detail

namespace {

using detail::ReadProperty;

// Creates the atom if it does not exist yet, unlike the lookup in ReadProperty: a message has to
// name its type even when nobody has used it before.
Atom Intern(Display* dpy, const char* name) {
    return XInternAtom(dpy, name, False);
}

std::string AtomName(Display* dpy, Atom atom) {
    std::unique_ptr<char, detail::XFreeDeleter> name(XGetAtomName(dpy, atom));
    return name ? name.get() : "";
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two: 0xE9
// gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string Latin1ToUtf8(const unsigned char* text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] < 0x80) {
            out += char(text[i]);
        } else {
            out += char(0xC0 | (text[i] >> 6));
            out += char(0x80 | (text[i] & 0x3F));
        }
    }
    return out;
}

// STRING is Latin-1 by convention and UTF8_STRING is copied as it is; other encodings, such as
// COMPOUND_TEXT, go through Xlib, and only the first string of the list is kept. The caller still
// owns tp.value.
std::string TextPropertyToUtf8(Display* dpy, XTextProperty& tp) {
    const auto text = reinterpret_cast<const char*>(tp.value);
    if (tp.encoding == XA_STRING) return Latin1ToUtf8(tp.value, tp.nitems);
    if (tp.encoding == Intern(dpy, "UTF8_STRING")) return std::string(text, tp.nitems);
    char** list = nullptr;
    int count = 0;
    // Only negative results are errors. A positive one counts characters that could not be
    // converted, and the text is still used.
    if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &count) < Success || count < 1) return "";
    std::string result = list[0];
    XFreeStringList(list);
    return result;
}

struct ClassHint {
    std::string instance, klass;
};

// Xlib allocates both strings for the caller, so they are copied before being freed. A window
// without the hint gives two empty strings.
ClassHint ReadClassHint(Display* dpy, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return {};
    ClassHint result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

// Reads pixels as a visual shows them: a TrueColor pixel by its masks, any other through the
// colormap, since a DirectColor pixel is only a set of colormap indices.
class PixelReader {
public:
    PixelReader(Display* dpy, const Visual* v, Colormap colormap)
        : dpy_(dpy), colormap_(colormap),
          true_color_(v->c_class == TrueColor), mask_{v->red_mask, v->green_mask, v->blue_mask} {
        // Counts the zero bits below each mask: 0xFF00 gives a shift of 8. The test for a zero
        // mask ends the loop for a channel that has no bits and would never find one.
        for (int c = 0; c < 3; ++c)
            while (mask_[c] && !((mask_[c] >> shift_[c]) & 1))
                ++shift_[c];
    }
    bool true_color() const { return true_color_; }
    bool rgb24() const {
        return true_color_ && mask_[0] == 0xFF0000 && mask_[1] == 0xFF00 && mask_[2] == 0xFF;
    }
    // Each distinct pixel value costs one round trip to the server at most, since the colormap's
    // answer is cached. The cache lives as long as the reader, and the capture functions make a
    // new reader for each picture.
    std::uint32_t operator()(unsigned long pixel) {
        if (true_color_) return FromMasks(pixel);
        auto [it, added] = cache_.try_emplace(pixel, 0);
        if (added) it->second = FromColormap(pixel);
        return it->second;
    }

private:
    // Rounded, so that the top of a 10-bit channel, 1023, reads as 255 and 8-bit colours
    // widened to ten bits read back as they were.
    std::uint32_t FromMasks(unsigned long pixel) const {
        std::uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            // The channel's largest value once shifted down, 31 for a five-bit one. A value of 16
            // then gives (16 * 255 + 15) / 31 = 132, where plain division would give 131. A
            // channel without a mask has max 0 and reads as 0, with no division.
            const unsigned long max = mask_[c] >> shift_[c];
            const unsigned long value = (pixel & mask_[c]) >> shift_[c];
            rgb = (rgb << 8) | std::uint32_t(max ? (value * 255 + max / 2) / max : 0);
        }
        return rgb;
    }
    std::uint32_t FromColormap(unsigned long pixel) const {
        XColor color{};
        color.pixel = pixel;
        XQueryColor(dpy_, colormap_, &color);
        // XColor channels have 16 bits, of which the upper eight are kept: 0xCCCC becomes 0xCC.
        return std::uint32_t(color.red >> 8) << 16 | std::uint32_t(color.green >> 8) << 8 |
               std::uint32_t(color.blue >> 8);
    }

    Display* dpy_;
    Colormap colormap_;
    bool true_color_;
    unsigned long mask_[3];
    int shift_[3] = {0, 0, 0};
    std::unordered_map<unsigned long, std::uint32_t> cache_;
};

// {-5, 0, 20, 10} against a screen at the origin gives {0, 0, 15, 10}. Rectangles that merely
// touch have no common area and give the empty one, which CaptureThrough knows by its zero width.
Rect Intersect(Rect a, Rect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width);
    const int y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The usual layout of a 24-bit server, read without a call per pixel.
bool IsPlainRgb32(const XImage* xi, const PixelReader& reader) {
    const std::uint16_t probe = 1;
    // The first byte of a 16-bit 1 is 1 only on a little-endian host. Rows may be read as 32-bit
    // integers only if the image has the host's byte order.
    const bool little = *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
    return reader.rgb24() && xi->bits_per_pixel == 32 && (xi->byte_order == LSBFirst) == little;
}

// `part` must lie inside `whole`, both in root coordinates; `xi` holds just `part`, so its own
// coordinates start at 0. With whole.y at -5 and part.y at 0, the image's first row goes to row 5
// of `out`.
void CopyImage(XImage* xi, Rect part, Rect whole, PixelReader& read, Image& out) {
    const bool plain = IsPlainRgb32(xi, read);
    for (int y = 0; y < part.height; ++y) {
        std::uint32_t* row = &out.pixels[std::size_t(y + part.y - whole.y) * out.width];
        row += part.x - whole.x;
        const auto* src = reinterpret_cast<const std::uint32_t*>(xi->data + y * xi->bytes_per_line);
        // The fast path masks off the top byte, which belongs to no colour channel, so that equal
        // colours compare equal.
        for (int x = 0; x < part.width; ++x)
            row[x] = plain ? src[x] & 0xFFFFFF : read(XGetPixel(xi, x, y));
    }
}

// Parts outside the screen stay black.
Image CaptureThrough(Display* dpy, Rect root_rect, PixelReader& read) {
    Image out{root_rect.width, root_rect.height, {}};
    out.pixels.assign(std::size_t(std::max(0, out.width)) * std::max(0, out.height), 0);
    const int screen = DefaultScreen(dpy);
    // XGetImage fails as a whole when the rectangle reaches outside the root, so only the visible
    // part is requested.
    const Rect part =
        Intersect(root_rect, {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    if (part.width == 0) return out;
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), part.x, part.y, unsigned(part.width),
                           unsigned(part.height), AllPlanes, ZPixmap);
    // A failed read leaves the picture at its full size and black, not empty.
    if (!xi) return out;
    CopyImage(xi, part, root_rect, read, out);
    XDestroyImage(xi);
    return out;
}

// Finds the key that carries the keysym, not the modifiers needed to type it: "A" and "a" normally
// name the same key, so a capital needs Shift in the chord. Keycode 0 is Xlib's answer for no key.
KeyCode KeyCodeOf(Display* dpy, const std::string& name) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) throw std::invalid_argument("xenv: no key for keysym \"" + name + "\"");
    return code;
}

// The substructure masks are those a window manager listens with on the root. `data` may hold five
// longs at most; those not given stay zero. XSync waits until the server has handled the request,
// not until the window manager has acted, so callers must wait for the effect.
void SendToRoot(Display* dpy, Window w, const char* type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = Intern(dpy, type);
    e.xclient.format = 32;
    std::copy(data.begin(), data.end(), e.xclient.data.l);
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy, False);
}

// A WM_PROTOCOLS message to the program that made the window, as a window manager sends it.
void SendProtocol(Display* dpy, Window w, const char* protocol, long time, long extra = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = Intern(dpy, "WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(Intern(dpy, protocol));
    e.xclient.data.l[1] = time;
    e.xclient.data.l[2] = extra;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
}

bool HasWindowManager(Display* dpy) {
    return !CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK").empty();
}

// Source indication 2: the request comes from a pager, i.e. straight from the user.
constexpr long kFromUser = 2;

} // namespace

std::string WmClassInstance(Display* dpy, Window w) {
    return ReadClassHint(dpy, w).instance;
}
std::string WmClassClass(Display* dpy, Window w) {
    return ReadClassHint(dpy, w).klass;
}

std::string Utf8Property(Display* dpy, Window w, const char* name) {
    const auto p = ReadProperty(dpy, w, name);
    // Judges by format alone: a property of any type made of bytes is returned as it is, without a
    // check that it is UTF-8.
    if (p.format != 8 || !p.data) return "";
    return std::string(reinterpret_cast<const char*>(p.data.get()), p.items);
}

std::string WmName(Display* dpy, Window w) {
    XTextProperty tp{};
    if (!XGetWMName(dpy, w, &tp) || !tp.value) return "";
    // XGetWMName allocates the value; the owner keeps it alive through the conversion and frees it
    // afterwards.
    std::unique_ptr<unsigned char, detail::XFreeDeleter> owner(tp.value);
    return TextPropertyToUtf8(dpy, tp);
}

// Goes by the format and not the type, so it serves lists of atoms and windows as well as
// cardinals. A missing property and an empty one both give an empty vector.
std::vector<long> CardinalProperty(Display* dpy, Window w, const char* name) {
    const auto p = ReadProperty(dpy, w, name);
    if (p.format != 32 || !p.data) return {};
    const long* values = reinterpret_cast<const long*>(p.data.get()); // Xlib hands out longs
    return std::vector<long>(values, values + p.items);
}

std::vector<std::string> AtomListProperty(Display* dpy, Window w, const char* name) {
    std::vector<std::string> names;
    for (long atom : CardinalProperty(dpy, w, name))
        names.push_back(AtomName(dpy, Atom(atom)));
    return names;
}

std::string PropertyType(Display* dpy, Window w, const char* name) {
    const auto p = ReadProperty(dpy, w, name);
    return p.type == None ? "" : AtomName(dpy, p.type);
}

// A reparenting window manager puts the client into a window of its own, so the parent is then
// something other than the root. A window that is gone counts as unframed.
bool Framed(Display* dpy, Window w) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent != None && parent != root;
}

bool HasInputFocus(Display* dpy, Window w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // Climbs from the focused window towards the root, so focus on a child of `w` counts as focus
    // on `w`. None and PointerRoot are special values rather than windows, and cannot be climbed
    // from.
    for (Window at = focus; at != None && at != PointerRoot;) {
        if (at == w) return true;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, at, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        at = parent == root ? None : parent;
    }
    return false;
}

Rect ClientRect(Display* dpy, Window w) {
    XWindowAttributes a{};
    if (w == None || !XGetWindowAttributes(dpy, w, &a)) return {};
    int x = 0, y = 0;
    Window child = None;
    // The x and y in the attributes are relative to the parent, which may be a frame; translating
    // the window's own origin gives its place on the root.
    if (!XTranslateCoordinates(dpy, w, a.root, 0, 0, &x, &y, &child)) return {};
    return {x, y, a.width, a.height};
}

// A client at {100, 100, 200, 150} with extents 4, 4, 24, 4 gives {96, 76, 208, 178}. Without four
// values the client's rectangle is returned alone.
Rect FrameRect(Display* dpy, Window w) {
    Rect r = ClientRect(dpy, w);
    const auto e = CardinalProperty(dpy, w, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    if (e.size() != 4) return r;
    return {r.x - int(e[0]), r.y - int(e[2]), r.width + int(e[0] + e[1]),
            r.height + int(e[2] + e[3])};
}

Image Capture(Display* dpy, Rect root_rect) {
    const int screen = DefaultScreen(dpy);
    PixelReader read(dpy, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen));
    return CaptureThrough(dpy, root_rect, read);
}

// The root's pixels under the window are the window's own when both have the same depth.
Image CaptureClient(Display* dpy, Window w) {
    XWindowAttributes a{};
    if (w == None || !XGetWindowAttributes(dpy, w, &a)) return {};
    const Colormap colormap =
        a.colormap != None ? a.colormap : DefaultColormap(dpy, DefaultScreen(dpy));
    // The pixels come from the root but hold the window's raw values, so they are decoded by the
    // window's visual and colormap, which may differ from the screen's defaults.
    PixelReader read(dpy, a.visual, colormap);
    return CaptureThrough(dpy, ClientRect(dpy, w), read);
}

// Each capture asks for the window's rectangle afresh, so a window still moving or changing size
// is followed.
Image SettledCapture(Display* dpy, Window w, std::chrono::milliseconds timeout) {
    return Settled([&] { return CaptureClient(dpy, w); }, timeout);
}

void MoveTo(Display* dpy, Window w, int x, int y) {
    const Rect r = ClientRect(dpy, w);
    // The last argument of the XTest calls is a delay in milliseconds, not a timestamp;
    // CurrentTime is 0, so the event happens at once.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), r.x + x, r.y + y, CurrentTime);
    XSync(dpy, False);
}

void ButtonDown(Display* dpy, int button) {
    XTestFakeButtonEvent(dpy, unsigned(button), True, CurrentTime);
    XSync(dpy, False);
}

void ButtonUp(Display* dpy, int button) {
    XTestFakeButtonEvent(dpy, unsigned(button), False, CurrentTime);
    XSync(dpy, False);
}

void Click(Display* dpy, Window w, int x, int y) {
    MoveTo(dpy, w, x, y);
    ButtonDown(dpy);
    ButtonUp(dpy);
}

// Releases in reverse order, so that modifiers named first are down for both the press and the
// release of the last key. An unknown name throws from KeyDown, and keys already pressed stay down
// until ReleaseAll.
void KeyChord(Display* dpy, std::vector<std::string> keysyms) {
    for (const auto& k : keysyms)
        KeyDown(dpy, k);
    for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k)
        KeyUp(dpy, *k);
}

void KeyDown(Display* dpy, const std::string& keysym) {
    XTestFakeKeyEvent(dpy, KeyCodeOf(dpy, keysym), True, CurrentTime);
    XSync(dpy, False);
}

void KeyUp(Display* dpy, const std::string& keysym) {
    XTestFakeKeyEvent(dpy, KeyCodeOf(dpy, keysym), False, CurrentTime);
    XSync(dpy, False);
}

// Asks the server what is down instead of keeping a record, so it also lets go of input pressed
// through another connection.
void ReleaseAll(Display* dpy) {
    Window root = None, child = None;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &x, &y, &mask);
    // The pointer mask has bits for five buttons, in a row from Button1Mask: button 3 is
    // Button1Mask << 2, which is Button3Mask.
    for (unsigned b = 1; b <= 5; ++b)
        if (mask & (Button1Mask << (b - 1))) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    // Keycodes start at 8, and the map has one bit for each: code 38 is bit 6 of byte 4.
    for (unsigned code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
}

// A request the window manager carries out, so it needs one running; SendDeleteWindow instead
// addresses the program directly. The timestamp comes before the source here, the reverse of
// Activate.
void CloseByWindowManager(Display* dpy, Window w) {
    SendToRoot(dpy, w, "_NET_CLOSE_WINDOW", {CurrentTime, kFromUser});
}

void SendDeleteWindow(Display* dpy, Window w) {
    SendProtocol(dpy, w, "WM_DELETE_WINDOW", CurrentTime);
}

void Resize(Display* dpy, Window w, int width, int height) {
    // Without a window manager nobody would act on a message to the root, so the window is resized
    // directly.
    if (!HasWindowManager(dpy)) {
        XResizeWindow(dpy, w, unsigned(width), unsigned(height));
        XSync(dpy, False);
        return;
    }
    // Keeps the frame's top-left corner in place, so the window stays on the screen.
    const long flags = NorthWestGravity | (1L << 10) | (1L << 11) | (kFromUser << 12);
    // Bits 10 and 11 say that width and height are given. The bits for x and y are unset, so the
    // two zeros are not taken as a position.
    SendToRoot(dpy, w, "_NET_MOVERESIZE_WINDOW", {flags, 0, 0, width, height});
}

void Activate(Display* dpy, Window w) {
    SendToRoot(dpy, w, "_NET_ACTIVE_WINDOW", {kFromUser, CurrentTime, None});
}

void SetMaximised(Display* dpy, Window w, bool maximised) {
    const long action = maximised ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    // One message carries both directions, so the window manager can change them in a single step.
    SendToRoot(dpy, w, "_NET_WM_STATE",
               {action, long(Intern(dpy, "_NET_WM_STATE_MAXIMIZED_VERT")),
                long(Intern(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ")), kFromUser});
}

void Minimise(Display* dpy, Window w) {
    SendToRoot(dpy, w, "WM_CHANGE_STATE", {IconicState});
}

OtherWindow::OtherWindow(Display* dpy, Rect r) : dpy_(dpy) {
    const int screen = DefaultScreen(dpy);
    window_ = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), r.x, r.y, unsigned(r.width),
                                  unsigned(r.height), 0, BlackPixel(dpy, screen),
                                  WhitePixel(dpy, screen));
    XStoreName(dpy, window_, "xenv other window");
    // Placed where asked, so that it covers no part of the window under test.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = r.x, hints.y = r.y, hints.width = r.width, hints.height = r.height;
    XSetWMNormalHints(dpy, window_, &hints);
    // The hints must be in place before the map request, since a window manager reads them when it
    // places the window.
    XMapRaised(dpy, window_);
    XSync(dpy, False);
}

// Uses the connection given to the constructor, which must therefore still be open.
OtherWindow::~OtherWindow() {
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
}

std::vector<std::string> NetWmState(Display* dpy, Window w) {
    return AtomListProperty(dpy, w, "_NET_WM_STATE");
}

// On a connection of its own, so that what the root sends it stays out of the driver's queue.
bool Ping(Display* dpy, Window w, std::chrono::milliseconds timeout) {
    std::unique_ptr<Display, detail::DisplayCloser> own(XOpenDisplay(DisplayString(dpy)));
    if (!own) return false;
    Display* d = own.get();
    const Window root = DefaultRootWindow(d);
    // Selected before the ping is sent, so that a quick answer cannot be missed. The program
    // answers by sending the message on to the root, where this mask receives it.
    XSelectInput(d, root, SubstructureNotifyMask);
    // A new stamp for each ping keeps a late answer to an earlier one from being taken for this
    // one's.
    static long serial = 0;
    const long stamp = ++serial;
    SendProtocol(d, w, "_NET_WM_PING", stamp, long(w));
    return WaitUntil(
        [&] {
            XEvent reply;
            // Does not block, and takes answers meant for others off the queue until one matches
            // both stamp and window.
            while (XCheckTypedWindowEvent(d, root, ClientMessage, &reply))
                if (reply.xclient.data.l[1] == stamp && Window(reply.xclient.data.l[2]) == w)
                    return true;
            return false;
        },
        timeout);
}

} // namespace xenv
