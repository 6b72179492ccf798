// What real desktops do to the window: sizes that cut through the controls, quick series of
// resizes, screens too small for it, several monitors, and screens whose default visual is not
// 24-bit TrueColor. The program must live through each and draw exactly.
#include "robust.h"

#include <algorithm>
#include <random>
#include <thread>

namespace e2e {
namespace {

using namespace layout;

// What a person does next in a window cut down to some size: the keys that activate the
// button, a click where the button is (or the nearest point of the window), and a trip of the
// focus to another window and back.
struct Poke {
    const char* name;
    testing::AssertionResult (*act)(Display*, Window, const xenv::OtherWindow&);
};

testing::AssertionResult Done() {
    return testing::AssertionSuccess();
}

const Poke kPokes[] = {
    {"Space",
     [](Display* d, Window, const xenv::OtherWindow&) {
         xenv::KeyChord(d, {"space"});
         return Done();
     }},
    {"Return",
     [](Display* d, Window, const xenv::OtherWindow&) {
         xenv::KeyChord(d, {"Return"});
         return Done();
     }},
    {"Click",
     [](Display* d, Window w, const xenv::OtherWindow&) {
         const Rect r = xenv::ClientRect(d, w);
         xenv::Click(d, w, std::min(kButtonX, r.width - 1), std::min(kButtonY, r.height - 1));
         return Done();
     }},
    {"FocusAwayAndBack", FocusAwayAndBack},
};

// Each poke in turn; stops at the first that ends the program.
testing::AssertionResult PokeAll(Display* dpy, Running& run, const xenv::OtherWindow& other) {
    for (const Poke& poke : kPokes) {
        const auto done = poke.act(dpy, run.window, other);
        if (auto alive = StillRunning(*run.program); !alive)
            return testing::AssertionFailure() << "after " << poke.name << ": " << alive.message();
        if (!done) return testing::AssertionFailure() << poke.name << ": " << done.message();
    }
    return testing::AssertionSuccess();
}

// Out of the program's way, in the screen's top-left corner.
constexpr Rect kOtherPlace{0, 0, 48, 48};

struct SizeCase {
    const char* name;
    Size size;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name << " " << Str(c.size);
}

// Widths just left of a control's left edge while its top row is still inside, heights just
// below a top edge, the extremes.
const SizeCase kSizes[] = {
    {"LeftOfButton", {405, 294}}, {"LeftOfCoast", {279, 294}},
    {"LeftOfAll", {19, 294}},     {"NarrowTall", {20, 300}},
    {"Short", {540, 83}},         {"IntoButton", {407, 261}},
    {"OnePixel", {1, 1}},         {"LargerThanScreen", {2000, 1500}},
};

class SizeTest : public E2eTest<std::tuple<ProgramUnderTest, SizeCase>> {};

TEST_P(SizeTest, LivesThroughKeysClicksAndFocusAndComesBackIntact) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    const xenv::OtherWindow other(dpy(), kOtherPlace);
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    const Size wanted = std::get<1>(GetParam()).size;
    const Size got = ResizeClient(dpy(), run.window, wanted);
    SCOPED_TRACE("asked for " + Str(wanted) + ", got " + Str(got));
    ASSERT_TRUE(StillRunning(*run.program)) << "once resized";
    Shot("resized", xenv::SettledCapture(dpy(), run.window));
    ASSERT_TRUE(PokeAll(dpy(), run, other));
    ExpectIntactAtDesignedSize(dpy(), program(), run, *refs, Looks::AsActivated, "back");
}

INSTANTIATE_TEST_SUITE_P(Program, SizeTest,
                         testing::Combine(testing::ValuesIn(Programs()), testing::ValuesIn(kSizes)),
                         CaseName<SizeCase>);

// Resizes as fast as a dragged frame sends them, with a Space now and then, from one pixel to
// beyond the screen; then the pokes at the last size.
struct StormCase {
    const char* name;
    unsigned seed;
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

const StormCase kStorms[] = {{"Seed1", 1}, {"Seed2", 2}, {"Seed3", 3}};

class StormTest : public E2eTest<std::tuple<ProgramUnderTest, StormCase>> {};

TEST_P(StormTest, LivesAndComesBackIntact) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    const xenv::OtherWindow other(dpy(), kOtherPlace);
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    const unsigned seed = std::get<1>(GetParam()).seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> width(1, 2000), height(1, 1500), pause(0, 15);
    for (int i = 0; i < 60; ++i) {
        xenv::Resize(dpy(), run.window, width(random), height(random));
        if (i % 10 == 9) xenv::KeyChord(dpy(), {"space"});
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ASSERT_TRUE(StillRunning(*run.program, 0ms)) << "after resize " << i + 1;
    }
    ASSERT_TRUE(StillRunning(*run.program, 500ms)) << "after the storm";
    const Rect last = xenv::ClientRect(dpy(), run.window);
    SCOPED_TRACE("last size " + Str(Size{last.width, last.height}));
    ASSERT_TRUE(PokeAll(dpy(), run, other));
    ExpectIntactAtDesignedSize(dpy(), program(), run, *refs, Looks::AsActivated, "back");
}

INSTANTIATE_TEST_SUITE_P(Program, StormTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kStorms)),
                         CaseName<StormCase>);

struct ScreenCase {
    const char* name;
    Size screen;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

const ScreenCase kSmallScreens[] = {{"Screen400x300", {400, 300}}, {"Screen320x240", {320, 240}}};

// The part of the client area on the screen, in client coordinates.
Rect OnScreen(Display* dpy, Window w) {
    const Rect c = xenv::ClientRect(dpy, w);
    const int x0 = std::max(0, -c.x), y0 = std::max(0, -c.y);
    const int x1 = std::min(c.width, DisplayWidth(dpy, 0) - c.x);
    const int y1 = std::min(c.height, DisplayHeight(dpy, 0) - c.y);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// What can be seen of the window equals that part of `reference`, clipped or padded.
void ExpectShowsWhatFits(Display* dpy, Window w, const Image& reference, const Image& now) {
    const Rect seen = OnScreen(dpy, w);
    ASSERT_GT(seen.width * seen.height, 0) << "nothing of the window is on the screen";
    const Image expected = Padded(reference, now.width, now.height).crop(seen);
    const auto diff = Difference(expected, now.crop(seen));
    EXPECT_FALSE(diff) << "the visible part " << Str(seen) << " differs in " << Str(*diff);
}

class SmallScreenTest : public E2eTest<std::tuple<ProgramUnderTest, ScreenCase>> {};

TEST_P(SmallScreenTest, ShowsWhatFitsAndLives) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    xenv::Server::Options options;
    options.width = std::get<1>(GetParam()).screen.width;
    options.height = std::get<1>(GetParam()).screen.height;
    xenv::Server server(options);
    Display* d = server.display();
    const xenv::OtherWindow other(d, kOtherPlace);
    Running run;
    ASSERT_TRUE(Start(server, program(), run));
    const Rect client = xenv::ClientRect(d, run.window);
    SCOPED_TRACE("client area " + Str(client));
    Shot("start", run.image);
    ExpectShowsWhatFits(d, run.window, refs->start, run.image);
    ASSERT_TRUE(PokeAll(d, run, other));
    const Image after = xenv::SettledCapture(d, run.window);
    Shot("after", after);
    ExpectShowsWhatFits(d, run.window, refs->activated, after);
}

INSTANTIATE_TEST_SUITE_P(Program, SmallScreenTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kSmallScreens)),
                         CaseName<ScreenCase>);

// Monitors declared on one large screen, as a desktop with two displays side by side or of
// different sizes does; the frame belongs in the middle of the primary one.
struct MonitorCase {
    const char* name;
    Size screen;
    std::vector<std::vector<std::string>> xrandr; // one call each
    Rect primary;
};

void PrintTo(const MonitorCase& c, std::ostream* os) {
    *os << c.name;
}

const MonitorCase kMonitors[] = {
    {"RightOfTwoPrimary",
     {2560, 1024},
     {{"--setmonitor", "left", "1280/338x1024/270+0+0", "none"},
      {"--setmonitor", "*right", "1280/338x1024/270+1280+0", "none"}},
     {1280, 0, 1280, 1024}},
    {"SmallerLowerPrimary",
     {2304, 1024},
     {{"--setmonitor", "large", "1280/338x1024/270+0+0", "none"},
      {"--setmonitor", "*small", "1024/270x768/203+1280+256", "none"}},
     {1280, 256, 1024, 768}},
};

class MonitorTest : public E2eTest<std::tuple<ProgramUnderTest, MonitorCase>> {};

TEST_P(MonitorTest, FrameOpensCentredOnThePrimaryMonitor) {
    const MonitorCase& c = std::get<1>(GetParam());
    xenv::Server::Options options;
    options.width = c.screen.width;
    options.height = c.screen.height;
    xenv::Server server(options);
    for (auto args : c.xrandr) {
        args.insert(args.begin(), "xrandr");
        const auto result = server.Run(args);
        ASSERT_TRUE(result.ok()) << args[2] << ": " << result.output;
    }
    Display* d = server.display();
    Running run;
    ASSERT_TRUE(Start(server, program(), run));
    auto offset = [&] {
        const Rect f = xenv::FrameRect(d, run.window);
        return std::pair(f.x - (c.primary.x + (c.primary.width - f.width) / 2),
                         f.y - (c.primary.y + (c.primary.height - f.height) / 2));
    };
    auto centred = [&] { return std::abs(offset().first) <= 1 && std::abs(offset().second) <= 1; };
    xenv::WaitUntil(centred, 2s);
    const Rect frame = xenv::FrameRect(d, run.window);
    Shot("screen", xenv::Capture(d, {0, 0, c.screen.width, c.screen.height}));
    EXPECT_TRUE(centred()) << "frame " << Str(frame) << ", primary monitor " << Str(c.primary)
                           << ": off its centre by " << offset().first << ", " << offset().second;
}

INSTANTIATE_TEST_SUITE_P(Program, MonitorTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kMonitors)),
                         CaseName<MonitorCase>);

// Screens whose default visual a program cannot simply assume: a DirectColor default, whose
// pixels go through a colormap, and ten bits a channel.
struct VisualCase {
    const char* name;
    int depth, visual_class;
    // HACK: openbox: its renderer refuses a DirectColor default visual and the window manager
    // does not start, so that screen runs without one.
    bool window_manager;
};

void PrintTo(const VisualCase& c, std::ostream* os) {
    *os << c.name;
}

const VisualCase kVisuals[] = {
    {"DirectColorDefault", 24, 5, false},
    {"Depth30", 30, 0, true},
};

class VisualTest : public E2eTest<std::tuple<ProgramUnderTest, VisualCase>> {};

// Without a window manager: nobody activates the window, so the driver gives it the focus, as
// a window manager would, for the button to look as in the references.
testing::AssertionResult StartUnmanaged(xenv::Server& server, const ProgramUnderTest& p,
                                        Running& out) {
    out.program = std::make_unique<xenv::Program>(server, p.path);
    Display* d = server.display();
    out.window = out.program->WaitForWindow();
    if (!out.window) {
        const auto alive = StillRunning(*out.program, 0ms);
        return testing::AssertionFailure() << "no window" << (alive ? "" : "; ") << alive.message();
    }
    XSetInputFocus(d, out.window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    if (!xenv::WaitUntil([&] { return Painted(d, out.window); }))
        return testing::AssertionFailure() << "nothing drawn";
    out.image = xenv::SettledCapture(d, out.window);
    return testing::AssertionSuccess();
}

TEST_P(VisualTest, DrawsExactlyAndActivates) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    xenv::Server::Options options;
    const VisualCase& c = std::get<1>(GetParam());
    options.depth = c.depth;
    options.visual_class = c.visual_class;
    options.window_manager =
        c.window_manager ? xenv::WindowManager::kOpenbox : xenv::WindowManager::kNone;
    xenv::Server server(options);
    Display* d = server.display();
    Running run;
    ASSERT_TRUE(c.window_manager ? Start(server, program(), run)
                                 : StartUnmanaged(server, program(), run));
    Shot("start", run.image);
    auto diff = Difference(refs->start, run.image);
    EXPECT_FALSE(diff) << "differs from the start on a plain screen in " << Str(*diff)
                       << (diff ? ", e.g. " + Hex(run.image.at(diff->x, diff->y)) + " for " +
                                      Hex(refs->start.at(diff->x, diff->y))
                                : "");
    xenv::Click(d, run.window, kButtonX, kButtonY);
    Image after;
    ASSERT_TRUE(WaitForChange(d, run.window, kStatus, run.image, after)) << "a click";
    Shot("activated", after);
    diff = Difference(refs->activated, after);
    EXPECT_FALSE(diff) << "differs from the activated window on a plain screen in " << Str(*diff);
    ASSERT_TRUE(StillRunning(*run.program));
}

INSTANTIATE_TEST_SUITE_P(Program, VisualTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kVisuals)),
                         CaseName<VisualCase>);

} // namespace
} // namespace e2e
