// What any other client on the display may send the window or set on it: events that look
// like the server's or the window manager's, and a frame that no window manager announced.
// The program must believe only what the server itself tells.
#include "session.h"

#include <X11/Xatom.h>

namespace e2e {
namespace {

using namespace layout;

// No event mask: to the client that made the window alone, not to the window manager.
void Send(Display* d, Window w, XEvent e) {
    e.xany.window = w;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

void SendConfigure(Display* d, Window w, int width, int height) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = e.xconfigure.window = w;
    e.xconfigure.width = width;
    e.xconfigure.height = height;
    Send(d, w, e);
}

void SendExpose(Display* d, Window w, int width, int height) {
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.width = width;
    e.xexpose.height = height;
    Send(d, w, e);
}

struct Forgery {
    const char* name;
    void (*send)(Display*, Window);
};

void PrintTo(const Forgery& f, std::ostream* os) {
    *os << f.name;
}

const Forgery kForgeries[] = {
    // Taken at its word, it would paint 65535 x 65535 pixels, 17 GB, each time.
    {"HugeSizeAndExposure",
     [](Display* d, Window w) {
         for (int i = 0; i < 2; ++i) {
             SendConfigure(d, w, 65535, 65535);
             SendExpose(d, w, 65535, 65535);
         }
     }},
    // Taken at its word, every exposure would be clipped to one pixel.
    {"OnePixelSize", [](Display* d, Window w) { SendConfigure(d, w, 1, 1); }},
    {"Destroyed",
     [](Display* d, Window w) {
         XEvent e{};
         e.xdestroywindow.type = DestroyNotify;
         e.xdestroywindow.event = e.xdestroywindow.window = w;
         Send(d, w, e);
     }},
};

class ForgeryTest : public E2eTest<std::tuple<ProgramUnderTest, Forgery>> {};

// Afterwards the window is exposed whole by the server itself: it must paint all of it again,
// answer a click at once, and close as usual.
TEST_P(ForgeryTest, IsNotBelieved) {
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    Display* d = dpy();
    std::get<1>(GetParam()).send(d, run.window);
    XClearArea(d, run.window, 0, 0, 0, 0, True);
    XSync(d, False);
    if (!xenv::WaitUntil([&] { return xenv::CaptureClient(d, run.window) == run.image; })) {
        const Image now = xenv::CaptureClient(d, run.window);
        Shot("repainted", now);
        ADD_FAILURE() << "not repainted as at the start: differs in "
                      << Str(*Difference(run.image, now));
    }
    xenv::Click(d, run.window, kButtonX, kButtonY);
    Image after;
    EXPECT_TRUE(WaitForChange(d, run.window, kStatus, run.image, after)) << "the click";
    EXPECT_EQ(run.program->WaitForExit(0ms), std::nullopt) << "the program ended";
    xenv::CloseByWindowManager(d, run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, ForgeryTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kForgeries)),
                         CaseName<Forgery>);

// _NET_FRAME_EXTENTS as any client may set it while the program still centres its window.
struct Extents {
    const char* name;
    std::vector<long> items; // 32-bit items, as Xlib takes them
};

void PrintTo(const Extents& e, std::ostream* os) {
    *os << e.name;
}

const Extents kExtents[] = {
    {"Largest", {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {"Negative", {-1, -1, -40, -1}},
    {"LeftOnly", {0x7FFFFFFF, 0, 0, 0}},
    {"ThreeItems", {3000, 3000, 3000}},
    {"FiveItems", {3000, 3000, 3000, 3000, 3000}},
};

class FrameExtentsTest : public E2eTest<std::tuple<ProgramUnderTest, Extents>> {};

bool OnScreen(Display* d, Window w) {
    const Rect r = xenv::ClientRect(d, w);
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= DisplayWidth(d, DefaultScreen(d)) &&
           r.y + r.height <= DisplayHeight(d, DefaultScreen(d));
}

// Set before anyone acts in the window, while a late frame still moves it to the centre: the
// client area must stay whole on the screen.
TEST_P(FrameExtentsTest, KeepTheWindowOnTheScreen) {
    xenv::Server::Options options;
    options.window_manager = xenv::WindowManager::kNone;
    xenv::Server server(options);
    Display* d = server.display();
    xenv::Program run(server, program().path);
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, None) << "no window";
    ASSERT_TRUE(xenv::WaitUntil([&] { return Painted(d, w); })) << "never painted";
    const auto& items = std::get<1>(GetParam()).items;
    XChangeProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                    int(items.size()));
    XSync(d, False);
    // Answered in turn: the property's change, and any move it led to, came before.
    ASSERT_TRUE(xenv::Ping(d, w)) << "the ping went unanswered";
    EXPECT_TRUE(OnScreen(d, w)) << "client area " << Str(xenv::ClientRect(d, w));
    xenv::SendDeleteWindow(d, w);
    EXPECT_EQ(run.WaitForExit(5s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, FrameExtentsTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kExtents)),
                         CaseName<Extents>);

} // namespace
} // namespace e2e
