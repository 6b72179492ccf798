// Window managers that place a window their own way: one that puts the frame, not the client
// area, where the window asks to be and tells its frame only after the map, as Enlightenment
// does; and one that tells no frame at all.
#include "session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using namespace layout;

struct Frame {
    long left = 0, right = 0, top = 0, bottom = 0;
};

// A window manager of the test's own, on a connection of its own in a thread of its own. It
// does not reparent: the frame is only told, in _NET_FRAME_EXTENTS, and counted in where the
// client area goes, which is the request shifted by the frame's top-left corner, whatever the
// gravity. It answers a frame request at once with an empty frame, and after the map it
// tells where the client area went, and only then its frame.
class FramingWindowManager {
public:
    FramingWindowManager(const std::string& display, Frame frame)
        : dpy_(XOpenDisplay(display.c_str())), frame_(frame) {
        if (!dpy_ || pipe(stop_) != 0) return;
        Announce();
        thread_ = std::thread([this] { Serve(); });
    }
    ~FramingWindowManager() {
        if (thread_.joinable()) {
            char c = 0;
            if (write(stop_[1], &c, 1) != 1) {
            }
            thread_.join();
        }
        for (int fd : stop_)
            if (fd >= 0) close(fd);
        if (dpy_) XCloseDisplay(dpy_);
    }
    FramingWindowManager(const FramingWindowManager&) = delete;
    FramingWindowManager& operator=(const FramingWindowManager&) = delete;
    bool ok() const { return thread_.joinable(); }

private:
    Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

    void SetLongs(Window w, const char* name, Atom type, std::vector<long> items) {
        XChangeProperty(dpy_, w, Intern(name), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(items.data()), int(items.size()));
    }

    void SetFrame(Window w, Frame f) {
        SetLongs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL, {f.left, f.right, f.top, f.bottom});
    }

    void Announce() {
        const Window root = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
        const Window check = XCreateSimpleWindow(dpy_, root, -10, -10, 1, 1, 0, 0, 0);
        SetLongs(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check)});
        SetLongs(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check)});
        const char name[] = "Enlightenment";
        XChangeProperty(dpy_, check, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(name),
                        int(sizeof name - 1));
        SetLongs(root, "_NET_SUPPORTED", XA_ATOM,
                 {long(Intern("_NET_FRAME_EXTENTS")), long(Intern("_NET_REQUEST_FRAME_EXTENTS"))});
        XSync(dpy_, False);
    }

    // The client area goes where the frame's top-left corner was asked for.
    void Place(Window w, int x, int y, bool tell) {
        XMoveWindow(dpy_, w, x + int(frame_.left), y + int(frame_.top));
        if (!tell) return;
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = e.xconfigure.window = w;
        e.xconfigure.x = x + int(frame_.left);
        e.xconfigure.y = y + int(frame_.top);
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        e.xconfigure.width = a.width;
        e.xconfigure.height = a.height;
        XSendEvent(dpy_, w, False, StructureNotifyMask, &e);
    }

    void Handle(const XEvent& e) {
        switch (e.type) {
        case ClientMessage:
            if (e.xclient.message_type == Intern("_NET_REQUEST_FRAME_EXTENTS"))
                SetFrame(e.xclient.window, {});
            break;
        case ConfigureRequest: {
            const XConfigureRequestEvent& r = e.xconfigurerequest;
            XWindowChanges c{r.x, r.y, r.width, r.height, 0, None, 0};
            XConfigureWindow(dpy_, r.window, unsigned(r.value_mask & (CWWidth | CWHeight)), &c);
            if (r.value_mask & (CWX | CWY)) {
                XWindowAttributes a{};
                XGetWindowAttributes(dpy_, r.window, &a);
                bool managed = a.map_state != IsUnmapped;
                // Before the map only the place is kept, as the request says it.
                if (managed)
                    Place(r.window, r.x, r.y, true);
                else
                    XMoveWindow(dpy_, r.window, r.x, r.y);
            }
            break;
        }
        case MapRequest: {
            const Window w = e.xmaprequest.window;
            XWindowAttributes a{};
            XGetWindowAttributes(dpy_, w, &a);
            XMapWindow(dpy_, w);
            SetLongs(w, "WM_STATE", Intern("WM_STATE"), {NormalState, None});
            Place(w, a.x, a.y, true);
            SetFrame(w, frame_);
            XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
            SetLongs(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(w)});
            break;
        }
        default:
            break;
        }
        XFlush(dpy_);
    }

    void Serve() {
        for (;;) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                Handle(e);
            }
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        }
    }

    Display* dpy_;
    Frame frame_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

class FramingTest : public E2eTest<ProgramUnderTest> {};

// The whole frame ends up in the middle of the screen, the frame told late or not.
TEST_P(FramingTest, CentresTheFrameItIsToldOnlyAfterTheMap) {
    xenv::Server::Options options;
    options.window_manager = xenv::WindowManager::kNone;
    xenv::Server server(options);
    Display* d = server.display();
    const Frame frame{0, 0, 23, 5};
    FramingWindowManager wm(server.display_name(), frame);
    ASSERT_TRUE(wm.ok());
    xenv::Program run(server, program().path);
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, None) << "no window";
    const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, 0);
    const int frame_w = kWidth + int(frame.left + frame.right);
    const int frame_h = kHeight + int(frame.top + frame.bottom);
    const Rect centred{(screen_w - frame_w) / 2 + int(frame.left),
                       (screen_h - frame_h) / 2 + int(frame.top), kWidth, kHeight};
    auto at_centre = [&] {
        const Rect r = xenv::ClientRect(d, w);
        return std::abs(r.x - centred.x) <= 1 && std::abs(r.y - centred.y) <= 1;
    };
    xenv::WaitUntil(at_centre, 2s);
    EXPECT_TRUE(at_centre()) << "client area " << Str(xenv::ClientRect(d, w)) << ", centred at "
                             << Str(centred);
    xenv::SendDeleteWindow(d, w);
    EXPECT_EQ(run.WaitForExit(5s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, FramingTest, testing::ValuesIn(Programs()), ProgramName);

// HACK: weston: its frame sits at the root's corner until the compositor has placed the
// window's surface; the frame then moves to where the window is shown.
bool Placed(Display* d, Window w) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    XWindowAttributes a{};
    return parent != root && XGetWindowAttributes(d, parent, &a) && (a.x != 0 || a.y != 0);
}

// A plain window of the test's own, asking for its place when it is made, as programs that
// know nothing of frames do.
Rect PlainWindowLands(Display* d, Rect asked) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), asked.x, asked.y,
                                         unsigned(asked.width), unsigned(asked.height), 0, 0, 0);
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = asked.x, hints.y = asked.y, hints.width = asked.width, hints.height = asked.height;
    XSetWMNormalHints(d, w, &hints);
    XMapWindow(d, w);
    XSync(d, False);
    Rect landed{};
    if (xenv::WaitUntil([&] { return Placed(d, w); })) landed = xenv::ClientRect(d, w);
    XDestroyWindow(d, w);
    XSync(d, False);
    return landed;
}

class NoFrameToldTest : public E2eTest<ProgramUnderTest> {};

// weston's XWayland tells no frame: the window must land no worse than a plain window that
// asks for the centre, which is where that one lands.
TEST_P(NoFrameToldTest, LandsWhereAPlainWindowDoes) {
    xenv::Server::Options options;
    options.window_manager = xenv::WindowManager::kNone;
    options.xwayland = true;
    xenv::Server server(options);
    Display* d = server.display();
    const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, 0);
    const Rect centre{(screen_w - kWidth) / 2, (screen_h - kHeight) / 2, kWidth, kHeight};
    const Rect plain = PlainWindowLands(d, centre);
    ASSERT_EQ(plain.width, kWidth) << "the plain window never showed";
    xenv::Program run(server, program().path);
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, None) << "no window";
    ASSERT_TRUE(xenv::WaitUntil([&] { return Placed(d, w); })) << "never placed";
    const Rect landed = xenv::ClientRect(d, w);
    EXPECT_TRUE(landed == plain) << "landed at " << Str(landed) << ", a plain window asking for "
                                 << Str(centre) << " at " << Str(plain);
    XKillClient(d, w); // weston's own close goes by way of its shell, which the test cannot reach
    XSync(d, False);
    EXPECT_EQ(run.WaitForExit(5s), std::optional<int>(1));
}

INSTANTIATE_TEST_SUITE_P(Program, NoFrameToldTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
