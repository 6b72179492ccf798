// How the program ends when the desktop breaks under it, and how it follows a keyboard layout
// changed while it runs.
#include "session.h"

#include <X11/Xatom.h>
// (after it: they need X)
#include "behaviour/activation.h"
#include "internal.h"
#include "relay.h"
#include "testkit/process.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

using behaviour::ExpectActivated;

using namespace layout;
using testkit::Child;
using testkit::ChildOptions;

// Where the program's stderr goes: it must hold the whole report and nothing else. In a
// folder of this run's own, since another run of these tests may work in the same one.
std::string ErrorLog(const ProgramUnderTest& p, const std::string& name) {
    static const xenv::TempDir logs;
    const std::filesystem::path dir = std::filesystem::path(logs.path()) / p.id;
    std::filesystem::create_directories(dir);
    return (dir / (name + ".txt")).string();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A display name no server answers to; high, so that no session started meanwhile by the
// other tests, which count up from the lowest free number, takes it.
std::string UnusedDisplay() {
    for (int n = 4711; n < 4800; ++n) {
        std::string name = ":";
        name += std::to_string(n); // ":" + ... draws a false -Wrestrict from GCC 12
        Display* d = XOpenDisplay(name.c_str());
        if (!d) return name;
        XCloseDisplay(d);
    }
    return ":4800";
}

// The program's window once it is up, active and fully painted, so that the program waits
// in its event loop: a picture still on its way to a window destroyed meanwhile is refused,
// and that error, read first, would be the one reported. None if it never gets there.
Window WindowOf(Display* dpy, Child& child) {
    Window w = None;
    auto up = [&] {
        XSync(dpy, False);
        for (Window candidate : xenv::detail::WindowsOfProcess(dpy, child.pid()))
            if (ActiveWindow(dpy) == candidate && Painted(dpy, candidate)) w = candidate;
        return w != None || !child.Running();
    };
    if (xenv::WaitUntil(up, 10s) && w) xenv::SettledCapture(dpy, w);
    return w;
}

enum class Desktop {
    NoDisplay, // DISPLAY is not set
    NoServer,  // DISPLAY names a display nobody serves
    Full,      // a server that has no room for another client
    Shared,    // the shared session; the harm touches only the program
};

struct Failure {
    const char* name;
    Desktop desktop;
    void (*harm)(Display*, Window); // once the window is up; nothing if it cannot start
    std::string (*message)(const std::string& display);
    const char* backend = nullptr; // LUMENVALDORA_BACKEND; null: unset
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

const Failure kFailures[] = {
    {"NoDisplay", Desktop::NoDisplay, nullptr,
     [](const std::string&) -> std::string {
         return LV_WAYLAND_BACKEND ? "no Wayland compositor: WAYLAND_DISPLAY is not set; cannot "
                                     "open the X display: DISPLAY is not set"
                                   : "cannot open the X display: DISPLAY is not set";
     }},
    {"NoServer", Desktop::NoServer, nullptr,
     [](const std::string& display) { return "cannot open the X display \"" + display + "\""; }},
    // The server's own reason, which the connection's library would print on a line of its own.
    {"NoRoomForAnotherClient", Desktop::Full, nullptr,
     [](const std::string& display) {
         return "cannot open the X display \"" + display + "\": Maximum number of clients reached";
     }},
    // The backend the user names, where there is none of that name, or where it cannot start.
    {"UnknownBackend", Desktop::Shared, nullptr,
     [](const std::string&) -> std::string {
         return std::string("LUMENVALDORA_BACKEND names no backend of this program: \"gopher\" "
                            "(it has ") +
                LV_BACKEND_NAMES + ")";
     },
     "gopher"},
    {"NamedBackendCannotStart", Desktop::NoServer, nullptr,
     [](const std::string& display) {
         return "the x11 backend cannot start: cannot open the X display \"" + display + "\"";
     },
     "x11"},
    // As xkill does: the server closes the program's connection.
    {"ConnectionKilled", Desktop::Shared,
     [](Display* d, Window w) {
         XKillClient(d, w);
         XSync(d, False);
     },
     [](const std::string&) -> std::string { return "lost the connection to the X display"; }},
    {"WindowDestroyed", Desktop::Shared,
     [](Display* d, Window w) {
         XDestroyWindow(d, w);
         XSync(d, False);
     },
     [](const std::string&) -> std::string {
         return "the window was destroyed by another program";
     }},
};

class FailureTest : public E2eTest<std::tuple<ProgramUnderTest, Failure>> {
protected:
    const Failure& failure() const { return std::get<1>(GetParam()); }

    ChildOptions Options(const std::string& display, const std::string& log) const {
        ChildOptions c;
        c.argv = {program().path};
        c.output_path = log;
        // No compositor of the tester's own desktop either.
        c.unset_env = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
        if (failure().desktop == Desktop::NoDisplay)
            c.unset_env.push_back("DISPLAY");
        else
            c.env = {{"DISPLAY", display}};
        if (failure().backend) c.env.emplace_back("LUMENVALDORA_BACKEND", failure().backend);
        return c;
    }

    std::string DisplayName() {
        switch (failure().desktop) {
        case Desktop::NoDisplay:
            return "";
        case Desktop::NoServer:
            return UnusedDisplay();
        case Desktop::Full:
            return FillServer();
        case Desktop::Shared:
            break;
        }
        return SharedServer().display_name();
    }

    // The smallest room a server can be given, taken up by connections of the test's own.
    std::string FillServer() {
        xenv::Server::Options options;
        options.window_manager = xenv::WindowManager::kNone;
        options.xvfb_args = {"-maxclients", "64"};
        full_ = std::make_unique<xenv::Server>(options);
        const std::string name = full_->display_name();
        for (Display* d; (d = XOpenDisplay(name.c_str()));)
            fillers_.emplace_back(d);
        return name;
    }

    std::unique_ptr<xenv::Server> full_;
    std::vector<std::unique_ptr<Display, xenv::detail::DisplayCloser>> fillers_;
};

TEST_P(FailureTest, SaysWhatBrokeOnOneLineAndExitsWithStatusOne) {
    const std::string display = DisplayName();
    const std::string log = ErrorLog(program(), failure().name);
    Child child(Options(display, log));
    if (failure().harm) {
        const Window w = WindowOf(dpy(), child);
        ASSERT_NE(w, None) << "the window never came up; stderr:\n" << ReadAll(log);
        failure().harm(dpy(), w);
    }
    EXPECT_EQ(child.Wait(5s), std::optional<int>(1));
    child.Kill();
    EXPECT_EQ(ReadAll(log), program().instance + ": " + failure().message(display) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Program, FailureTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kFailures)),
                         CaseName<Failure>);

// The connection cut at fixed points: while it opens, inside the display library's own first
// requests, during the program's start and in the middle of its first paint. Whatever the
// point, the program says so on one line and ends with status 1.
struct Cut {
    const char* name;
    int server_messages; // cut after these, or
    long client_bytes;   // after these
    bool opened;         // the display had opened: the connection was lost, not refused
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

const Cut kCuts[] = {
    {"BeforeTheSetup", 0, -1, false},       {"AfterTheSetup", 1, -1, true},
    {"AfterOneReply", 2, -1, true},         {"AfterTwoReplies", 3, -1, true},
    {"AfterFourMessages", 5, -1, true},     {"AfterEightMessages", 9, -1, true},
    {"AfterSixteenMessages", 17, -1, true}, {"InTheFirstPaint", -1, 300000, true},
};

class CutTest : public E2eTest<std::tuple<ProgramUnderTest, Cut>> {};

TEST_P(CutTest, SaysSoOnOneLineAndExitsWithStatusOne) {
    const Cut& cut = std::get<1>(GetParam());
    RelayOptions options;
    options.cut_after_server_messages = cut.server_messages;
    options.cut_after_client_bytes = cut.client_bytes;
    Relay connection(SharedServer().display_name(), options);
    const std::string log = ErrorLog(program(), std::string("cut-") + cut.name);
    ChildOptions c;
    c.argv = {program().path};
    c.output_path = log;
    c.env = {{"DISPLAY", connection.display_name()}};
    Child child(c);
    const auto status = child.Wait(10s);
    child.Kill();
    EXPECT_TRUE(connection.cut()) << "the program got past every cut point";
    EXPECT_EQ(status, std::optional<int>(1));
    const std::string message =
        cut.opened ? "lost the connection to the X display"
                   : "cannot open the X display \"" + connection.display_name() + "\"";
    EXPECT_EQ(ReadAll(log), program().instance + ": " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Program, CutTest,
                         testing::Combine(testing::ValuesIn(Programs()), testing::ValuesIn(kCuts)),
                         CaseName<Cut>);

// The keysyms of one keycode, as many as the server keeps for each.
struct KeyRow {
    KeyCode code;
    std::vector<KeySym> syms;
};

KeyRow RowOf(Display* dpy, KeySym sym) {
    KeyRow row{XKeysymToKeycode(dpy, sym), {}};
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, row.code, 1, &per_code);
    if (syms) row.syms.assign(syms, syms + per_code);
    XFree(syms);
    return row;
}

void Assign(Display* dpy, KeyCode code, std::vector<KeySym> syms) {
    XChangeKeyboardMapping(dpy, code, int(syms.size()), syms.data(), 1);
}

void Key(Display* dpy, KeyCode code, bool down) {
    XTestFakeKeyEvent(dpy, code, down, CurrentTime);
    XSync(dpy, False);
}

class KeyboardLayoutTest : public E2eTest<ProgramUnderTest> {};

// A layout switched while the program runs, as a person does from the desktop's panel: the
// key that typed "a" is now the space bar, and the old space bar types "a".
TEST_P(KeyboardLayoutTest, ReadsKeysThroughTheLayoutChangedWhileItRuns) {
    xenv::Server server;
    Display* d = server.display();
    Running run;
    ASSERT_TRUE(Start(server, program(), run));
    const KeyRow a = RowOf(d, XK_a), space = RowOf(d, XK_space);
    ASSERT_TRUE(a.code && space.code && !a.syms.empty() && a.syms.size() == space.syms.size());
    Assign(d, a.code, space.syms);
    Assign(d, space.code, a.syms);
    XSync(d, False);

    auto expect_unchanged = [&](const char* step) {
        const Image now = xenv::SettledCapture(d, run.window);
        SaveShot(program(), step, now);
        const auto diff = Difference(run.image.crop(kStatus), now.crop(kStatus));
        EXPECT_FALSE(diff) << step << ": the status line changed in " << Str(*diff);
    };
    Key(d, space.code, true);
    Key(d, space.code, false);
    expect_unchanged("old-space-bar");
    Key(d, a.code, true);
    expect_unchanged("new-space-bar-held");
    Key(d, a.code, false);
    Image after;
    ASSERT_TRUE(WaitForChange(d, run.window, kStatus, run.image, after))
        << "the new space bar, released";
    SaveShot(program(), "after", after);
    ExpectActivated(run.image, after);
}

INSTANTIATE_TEST_SUITE_P(Program, KeyboardLayoutTest, testing::ValuesIn(Programs()), ProgramName);

// A window manager that died leaves its properties on the root: a check window that is gone,
// and the features it offered. That is no reason for the program to fail.
class StaleWindowManagerTest : public E2eTest<ProgramUnderTest> {};

TEST_P(StaleWindowManagerTest, StartsAndClosesAsUsual) {
    xenv::Server::Options options;
    options.window_manager = xenv::WindowManager::kNone;
    xenv::Server server(options);
    Display* d = server.display();
    const Window root = DefaultRootWindow(d);
    Window gone = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, gone);
    long check = long(gone);
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    long supported = long(XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False));
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&supported), 1);
    XSync(d, False);
    xenv::Program run(server, program().path);
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, None) << "no window; exit status " << run.WaitForExit(0ms).value_or(-1);
    EXPECT_TRUE(xenv::WaitUntil([&] { return Painted(d, w); })) << "never painted";
    xenv::SendDeleteWindow(d, w);
    EXPECT_EQ(run.WaitForExit(5s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, StaleWindowManagerTest, testing::ValuesIn(Programs()),
                         ProgramName);

} // namespace
} // namespace e2e
