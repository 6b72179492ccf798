// The window under each window manager a desktop may run, and under none: its size, its
// place, the focus, the keys, maximised, minimised and closed. One table of window managers x
// checks x programs; --wm=NAME keeps the rows of one window manager, so that each can run as a
// test of its own beside the others.
// Usage: desktop_e2e [--wm=NAME] [test flags] PROGRAM[=CLASS]...
// Before any X header: Xlib's None and Bool macros break the framework's own headers.
#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "behaviour/activation.h"
#include "behaviour/x11_window.h"
#include "session.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cstdio>
#include <map>

namespace e2e {
namespace {

using namespace layout;
using behaviour::Activation;
using behaviour::Activations;
using behaviour::ExpectActivated;
using xenv::WindowManager;

std::vector<WindowManager>& ChosenWindowManagers() {
    static std::vector<WindowManager> chosen;
    return chosen;
}

// One session per window manager, shared by its rows. One that fails to start fails each of
// its rows with the same message, and is not tried again.
struct Desk {
    std::unique_ptr<xenv::Server> server;
    std::string error;
};

std::map<WindowManager, Desk>& Desks() {
    static std::map<WindowManager, Desk> desks;
    return desks;
}

const Desk& DeskFor(WindowManager wm) {
    auto [at, added] = Desks().try_emplace(wm);
    if (!added) return at->second;
    xenv::Server::Options options;
    options.window_manager = wm;
    try {
        at->second.server = std::make_unique<xenv::Server>(options);
    } catch (const std::exception& e) {
        at->second.error = e.what();
    }
    return at->second;
}

struct Context {
    xenv::Server& server;
    const ProgramUnderTest& program;
    Display* dpy = server.display();
    bool managed = server.window_manager() != WindowManager::kNone;
    std::unique_ptr<behaviour::X11Window> run{};

    Window window() const { return run ? run->window() : None; }
    Rect Screen() const {
        return {0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                DisplayHeight(dpy, DefaultScreen(dpy))};
    }
};

// Off every window and panel: the left edge, half-way down.
void ParkPointer(const Context& c) {
    XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), 0, c.Screen().height / 2, CurrentTime);
    XSync(c.dpy, False);
}

void PointAtWindow(Display* dpy, Window w) {
    xenv::MoveTo(dpy, w, kPicture1.x + kPicture1.width / 2, kPicture1.y + kPicture1.height / 2);
}

// Starts the program with the pointer elsewhere and waits until its window is painted and, with
// a window manager, active. With none, the focus follows the pointer: `point_at_it` then moves
// the pointer over the window, as a person would before typing.
testing::AssertionResult StartIn(Context& c, bool point_at_it = true) {
    ParkPointer(c);
    Running run;
    try {
        run.program = std::make_unique<xenv::Program>(c.server, c.program.path);
    } catch (const std::exception& e) {
        return testing::AssertionFailure() << e.what();
    }
    const Window w = run.window = run.program->WaitForWindow();
    if (!w) return testing::AssertionFailure() << c.program.path << ": no window";
    if (!xenv::WaitUntil([&] { return Painted(c.dpy, w); }))
        return testing::AssertionFailure() << "the window stayed blank white";
    if (c.managed && !xenv::WaitUntil([&] { return ActiveWindow(c.dpy) == w; }))
        return testing::AssertionFailure() << "the window never became active";
    if (!c.managed && point_at_it) PointAtWindow(c.dpy, w);
    run.image = xenv::SettledCapture(c.dpy, w);
    c.run = std::make_unique<behaviour::X11Window>(c.dpy, std::move(run));
    return testing::AssertionSuccess();
}

void ExpectLooksAsAtStart(const Context& c, const char* when) {
    const Image now = xenv::SettledCapture(c.dpy, c.window());
    const auto diff = Difference(c.run->start(), now);
    EXPECT_FALSE(diff) << when << ", differs from the start in " << Str(*diff);
    if (diff) SaveShot(c.program, when, now);
}

bool Has(const std::vector<std::string>& states, const char* state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

std::string States(const Context& c) {
    std::string text = "_NET_WM_STATE";
    for (const auto& state : xenv::NetWmState(c.dpy, c.window()))
        text += " " + state;
    return text;
}

bool Maximised(const Context& c) {
    const auto states = xenv::NetWmState(c.dpy, c.window());
    return Has(states, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool ClientSizeIs(const Context& c, int width, int height) {
    const Rect r = xenv::ClientRect(c.dpy, c.window());
    return r.width == width && r.height == height;
}

bool Viewable(const Context& c) {
    XWindowAttributes a{};
    return XGetWindowAttributes(c.dpy, c.window(), &a) && a.map_state == IsViewable;
}

// ---- The checks, each on a start of its own.

void ClientArea(Context& c) {
    ASSERT_TRUE(StartIn(c));
    const Rect r = xenv::ClientRect(c.dpy, c.window());
    EXPECT_EQ(r.width, kWidth) << "client area " << Str(r);
    EXPECT_EQ(r.height, kHeight) << "client area " << Str(r);
}

// The whole frame where the window manager reports one, else the client area. The program may
// correct its place a few ms after the map, so the test gives it a moment.
void Centred(Context& c) {
    ASSERT_TRUE(StartIn(c));
    auto extents = [&] { return xenv::CardinalProperty(c.dpy, c.window(), "_NET_FRAME_EXTENTS"); };
    if (c.managed) xenv::WaitUntil([&] { return extents().size() == 4; }, 1s);
    const bool framed = extents().size() == 4;
    const Rect screen = c.Screen();
    auto place = [&] {
        return framed ? xenv::FrameRect(c.dpy, c.window()) : xenv::ClientRect(c.dpy, c.window());
    };
    auto offset = [&] {
        const Rect r = place();
        return std::pair(r.x - (screen.width - r.width) / 2, r.y - (screen.height - r.height) / 2);
    };
    auto centred = [&] {
        const auto [dx, dy] = offset();
        return std::abs(dx) <= 1 && std::abs(dy) <= 1;
    };
    xenv::WaitUntil(centred, 2s);
    SaveShot(c.program, "screen", xenv::Capture(c.dpy, screen));
    const auto [dx, dy] = offset();
    EXPECT_TRUE(centred()) << (framed ? "frame " : "client area (no frame reported) ")
                           << Str(place()) << " is off centre by " << dx << "," << dy;
}

void FocusedWithWindowManager(Context& c) {
    ASSERT_TRUE(StartIn(c));
    EXPECT_TRUE(xenv::HasInputFocus(c.dpy, c.window()))
        << "active, but the keyboard focus is elsewhere";
    EXPECT_TRUE(HasFocusRectangle(c.run->start())) << "no dotted focus rectangle at the start";
}

// Without a window manager the window has the focus while the pointer is over it.
void FocusedByPointer(Context& c) {
    ASSERT_TRUE(StartIn(c, false));
    EXPECT_FALSE(HasFocusRectangle(c.run->start())) << "focus rectangle with the pointer elsewhere";
    PointAtWindow(c.dpy, c.window());
    const bool shown = xenv::WaitUntil(
        [&] { return HasFocusRectangle(xenv::CaptureClient(c.dpy, c.window())); }, 2s);
    EXPECT_TRUE(shown) << "no focus rectangle with the pointer over the window";
    if (!shown) SaveShot(c.program, "pointer-over", xenv::CaptureClient(c.dpy, c.window()));
    const Image before = xenv::SettledCapture(c.dpy, c.window());
    xenv::KeyChord(c.dpy, {"Return"});
    Image after;
    ASSERT_TRUE(WaitForChange(c.dpy, c.window(), kStatus, before, after))
        << "Enter with the pointer over the window";
    ExpectActivated(before, after);
}

void Focus(Context& c) {
    c.managed ? FocusedWithWindowManager(c) : FocusedByPointer(c);
}

void ActivatesOnce(Context& c, const Activation& how) {
    ASSERT_TRUE(StartIn(c));
    how.press(*c.run);
    how.release(*c.run);
    Image after;
    ASSERT_TRUE(WaitForChange(c.dpy, c.window(), kStatus, c.run->start(), after));
    ExpectActivated(c.run->start(), after);
    how.press(*c.run);
    how.release(*c.run);
    const auto diff = Difference(after, xenv::SettledCapture(c.dpy, c.window()));
    EXPECT_FALSE(diff) << "the second activation changed " << Str(*diff);
}

template <std::size_t I> void Activates(Context& c) {
    ActivatesOnce(c, Activations()[I]);
}

void EscapeInert(Context& c) {
    ASSERT_TRUE(StartIn(c));
    xenv::KeyChord(c.dpy, {"Escape"});
    ExpectLooksAsAtStart(c, "after Escape");
}

// HACK: awesome: 4.3 merges the two halves of a maximise request and then acts only on halves
// that set a state, so a request to remove both is dropped; its own key for maximise toggles.
void Restore(const Context& c) {
    if (c.server.window_manager() == WindowManager::kAwesome)
        xenv::KeyChord(c.dpy, {"Super_L", "m"});
    else
        xenv::SetMaximised(c.dpy, c.window(), false);
}

void MaximiseAndRestore(Context& c) {
    ASSERT_TRUE(StartIn(c));
    xenv::SetMaximised(c.dpy, c.window(), true);
    ASSERT_TRUE(xenv::WaitUntil([&] { return Maximised(c) && !ClientSizeIs(c, kWidth, kHeight); }))
        << "not maximised: " << States(c);
    const Rect r = xenv::ClientRect(c.dpy, c.window());
    const Image maximised = xenv::SettledCapture(c.dpy, c.window());
    SaveShot(c.program, "maximised", maximised);
    const auto diff = Difference(Padded(c.run->start(), r.width, r.height), maximised);
    EXPECT_FALSE(diff) << "maximised to " << Str(r)
                       << ", differs from the start padded with white in " << Str(*diff);
    Restore(c);
    ASSERT_TRUE(xenv::WaitUntil([&] { return !Maximised(c) && ClientSizeIs(c, kWidth, kHeight); }))
        << "not restored: client area " << Str(xenv::ClientRect(c.dpy, c.window())) << ", "
        << States(c);
    ExpectLooksAsAtStart(c, "restored from maximised");
}

void MinimiseAndRestore(Context& c) {
    ASSERT_TRUE(StartIn(c));
    xenv::Minimise(c.dpy, c.window());
    auto state = [&] { return xenv::CardinalProperty(c.dpy, c.window(), "WM_STATE"); };
    ASSERT_TRUE(xenv::WaitUntil([&] { return !state().empty() && state()[0] == IconicState; }))
        << "not minimised: WM_STATE " << (state().empty() ? -1 : state()[0]);
    EXPECT_FALSE(Viewable(c)) << "minimised, yet viewable";
    xenv::Activate(c.dpy, c.window());
    ASSERT_TRUE(xenv::WaitUntil([&] { return Viewable(c) && ActiveWindow(c.dpy) == c.window(); }))
        << "not restored and active again";
    ExpectLooksAsAtStart(c, "restored from minimised");
}

void Closes(Context& c) {
    ASSERT_TRUE(StartIn(c));
    if (c.managed)
        xenv::CloseByWindowManager(c.dpy, c.window());
    else
        xenv::SendDeleteWindow(c.dpy, c.window());
    EXPECT_EQ(c.run->WaitForExit(10s), std::optional<int>(0));
}

struct Check {
    const char* name;
    void (*run)(Context&);
    bool needs_window_manager;
};

constexpr Check kChecks[] = {
    {"ClientArea", ClientArea, false},
    {"Centred", Centred, false},
    {"FocusAtStart", Focus, false},
    {"LeftClickActivatesOnce", Activates<0>, false},
    {"SpaceActivatesOnce", Activates<1>, false},
    {"EnterActivatesOnce", Activates<2>, false},
    {"EscapeDoesNothing", EscapeInert, false},
    {"MaximiseAndRestore", MaximiseAndRestore, true},
    {"MinimiseAndRestore", MinimiseAndRestore, true},
    {"CloseEndsWithStatusZero", Closes, false},
};

struct Row {
    WindowManager wm;
    ProgramUnderTest program;
    Check check;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << xenv::Name(row.wm) << ", " << row.program.path << ", " << row.check.name;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (WindowManager wm : ChosenWindowManagers())
        for (const auto& program : Programs())
            for (const auto& check : kChecks)
                if (wm != WindowManager::kNone || !check.needs_window_manager)
                    rows.push_back({wm, program, check});
    return rows;
}

// Program first: the screenshots' folder is named after it.
std::string RowName(const testing::TestParamInfo<Row>& info) {
    const Row& row = info.param;
    return row.program.id + "_" + std::string(xenv::Name(row.wm)) + "_" + row.check.name;
}

class DesktopTest : public testing::TestWithParam<Row> {
protected:
    void TearDown() override {
        if (auto found = Desks().find(GetParam().wm);
            found != Desks().end() && found->second.server)
            xenv::ReleaseAll(found->second.server->display());
    }
};

TEST_P(DesktopTest, Check) {
    const Row& row = GetParam();
    const Desk& desk = DeskFor(row.wm);
    ASSERT_TRUE(desk.server) << desk.error;
    Context context{*desk.server, row.program};
    row.check.run(context);
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopTest, testing::ValuesIn(Rows()), RowName);

class Sessions : public testing::Environment {
public:
    void TearDown() override { Desks().clear(); }
};

// Takes --wm=NAME out of argv; all window managers when there is none.
bool TakeWindowManager(int& argc, char** argv) {
    const std::string flag = "--wm=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag, 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const auto wm = xenv::WindowManagerNamed(arg.substr(flag.size()));
        if (!wm) {
            std::fprintf(stderr, "unknown window manager in %s\n", arg.c_str());
            return false;
        }
        ChosenWindowManagers().push_back(*wm);
    }
    argc = kept;
    argv[argc] = nullptr;
    if (ChosenWindowManagers().empty()) {
        const auto all = xenv::WindowManagers();
        ChosenWindowManagers().assign(all.begin(), all.end());
    }
    return true;
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    // Both must be known before the framework expands the parameterised tests.
    if (!e2e::TakeWindowManager(argc, argv) || !e2e::TakePrograms(argc, argv)) return 2;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new e2e::Sessions); // the framework owns it
    return RUN_ALL_TESTS();
}
