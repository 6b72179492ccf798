// The Wayland session helper, driven as the tests that stand on it will drive it: a client of
// our own (the probe) under headless sway at scale 1 and 2, found, clicked, typed at, captured
// and closed; the relay that hides globals and times first commits; weston's session without a
// seat; a compositor that fails to start, and one lost while a program runs.
#include "wlenv.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace wlenv {
namespace {

// The probe's picture: its colour inside a frame one device pixel wide, red at the top.
constexpr std::uint32_t kBlue = 0x3366CC, kOrange = 0xCC6633, kTop = 0xCC0000, kFrame = 0;

Image ProbePicture(int width, int height, std::uint32_t fill) {
    Image image{width, height, std::vector<std::uint32_t>(std::size_t(width) * height, fill)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1)
                image.pixels[std::size_t(y) * width + x] = y == 0 ? kTop : kFrame;
    return image;
}

// The first pixel where two images differ, for a failure message.
std::string Difference(const Image& got, const Image& want) {
    std::ostringstream out;
    if (got.width != want.width || got.height != want.height) {
        out << got.width << "x" << got.height << " instead of " << want.width << "x" << want.height;
        return out.str();
    }
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y) != want.at(x, y)) {
                out << std::hex << "0x" << got.at(x, y) << " instead of 0x" << want.at(x, y)
                    << std::dec << " at (" << x << ", " << y << ")";
                return out.str();
            }
    return "none";
}

// Whether the probe has said this line, whole.
bool Said(const Program& p, const std::string& line) {
    return ("\n" + p.Output()).find("\n" + line + "\n") != std::string::npos;
}

testing::AssertionResult WaitToSay(const Program& p, const std::string& line) {
    if (WaitUntil([&] { return Said(p, line); }, 5s)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the probe did not say \"" << line << "\"; it said:\n"
                                       << p.Output();
}

Session::Options AtScale(double scale) {
    Session::Options o;
    o.scale = scale;
    return o;
}

// A probe of a fixed size, which sway floats, in a session at each scale.
class Probe : public testing::TestWithParam<int> {
protected:
    Session session{AtScale(GetParam())};
    Program probe{session, PROBE, {"--size", "200x150"}};
    Window window;

    void SetUp() override {
        const auto w = probe.WaitForWindow();
        ASSERT_TRUE(w) << probe.Output();
        window = *w;
        ASSERT_TRUE(WaitToSay(probe, "focus in"));
        session.MoveTo(0, 0); // the cursor, which sway draws into captures, off the window
    }
    Rect At(int x, int y) const { return {window.content.x + x, window.content.y + y, 1, 1}; }
};

TEST_P(Probe, IsShownWhereSwaySaysAtTheOutputsScale) {
    const int scale = GetParam();
    EXPECT_EQ(session.output(), (Rect{0, 0, 1280 / scale, 1024 / scale}));
    EXPECT_EQ(window.app_id, "wlenv-probe");
    EXPECT_EQ(window.pid, probe.pid());
    EXPECT_TRUE(window.floating);
    EXPECT_EQ(window.content.width, 200);
    EXPECT_EQ(window.content.height, 150);
    EXPECT_EQ(window.geometry, (Rect{0, 0, 200, 150}));
    // Every device pixel in its place: the frame's rows and columns show any offset, the red
    // row a capture upside down.
    const Image shown = session.SettledCapture(window.content);
    const Image drawn = ProbePicture(200 * scale, 150 * scale, kBlue);
    EXPECT_TRUE(shown == drawn) << Difference(shown, drawn);
}

TEST_P(Probe, ClicksLandWhereAimed) {
    struct Aim {
        int x, y;
        const char* said;
    };
    const Aim aims[] = {{10, 20, "10.50 20.50"}, {0, 0, "0.50 0.50"}, {199, 149, "199.50 149.50"}};
    for (const Aim& a : aims) {
        SCOPED_TRACE(a.said);
        session.Click(window.content.x + a.x, window.content.y + a.y);
        EXPECT_TRUE(WaitToSay(probe, std::string("button 272 pressed ") + a.said));
        EXPECT_TRUE(WaitToSay(probe, std::string("button 272 released ") + a.said));
    }
    // Three presses: the other colour, on screen.
    session.MoveTo(0, 0);
    EXPECT_TRUE(WaitUntil([&] { return session.Capture(At(100, 75)).at(0, 0) == kOrange; }));
}

TEST_P(Probe, KeysArriveByNameWithTheirModifiers) {
    struct Keys {
        std::vector<std::string> chord;
        const char* said; // by the probe for the last key's press
    };
    const Keys cases[] = {
        {{"space"}, "key space pressed"},
        {{"Return"}, "key Return pressed"},
        {{"KP_Enter"}, "key KP_Enter pressed"},
        {{"Escape"}, "key Escape pressed"},
        {{"a"}, "key a pressed"},
        {{"Shift_L", "a"}, "key A pressed Shift"},
        {{"Control_L", "Return"}, "key Return pressed Control"},
        {{"Alt_L", "Return"}, "key Return pressed Mod1"},
    };
    for (const Keys& k : cases) {
        SCOPED_TRACE(k.said);
        session.KeyChord(k.chord);
        EXPECT_TRUE(WaitToSay(probe, k.said));
        EXPECT_TRUE(WaitToSay(probe, "key " + k.chord[0] + " released"));
    }
    EXPECT_THROW(session.KeyDown("NoSuchKeysym"), std::invalid_argument);
}

TEST_P(Probe, ReleaseAllLetsGoOfWhatIsHeld) {
    session.MoveTo(window.content.x + 5, window.content.y + 5);
    session.KeyDown("Shift_L");
    session.ButtonDown();
    session.ReleaseAll();
    EXPECT_TRUE(WaitToSay(probe, "button 272 released 5.50 5.50"));
    EXPECT_TRUE(WaitToSay(probe, "key Shift_L released"));
}

TEST_P(Probe, ClosedThroughSwayItEnds) {
    session.Close(window);
    EXPECT_EQ(probe.WaitForExit(), 0) << probe.Output();
    EXPECT_TRUE(Said(probe, "close"));
    const auto gone = [&] {
        for (const Window& w : session.Windows())
            if (w.pid == probe.pid()) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(gone));
}

INSTANTIATE_TEST_SUITE_P(Scale, Probe, testing::Values(1, 2),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// The last "configure W H" the probe said.
Rect LastConfigure(const Program& p) {
    const std::string out = p.Output(), said = "configure ";
    const std::size_t at = out.rfind(said);
    Rect r;
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at + said.size(), "%d %d", &r.width, &r.height);
    return r;
}

// sway tells a tiled window's place before the configure round that gives it its size: the
// window is found only after it, at the size the probe was told, drawn there.
TEST(Sway, FindsATiledWindowAfterItsConfigureRound) {
    Session session;
    Program probe(session, PROBE);
    const auto window = probe.WaitForWindow();
    ASSERT_TRUE(window) << probe.Output();
    EXPECT_FALSE(window->floating);
    const Rect told = LastConfigure(probe);
    EXPECT_EQ(window->content.width, told.width);
    EXPECT_EQ(window->content.height, told.height);
    EXPECT_GT(told.width, 320) << "the probe's first size, not sway's";
    session.MoveTo(0, 0);
    const Image shown = session.SettledCapture(window->content);
    const Image drawn = ProbePicture(told.width, told.height, kBlue);
    EXPECT_TRUE(shown == drawn) << Difference(shown, drawn);
}

// Without a pointer in the captures, a test may leave it resting on what it compares.
TEST(Sway, ShowsNoPointerWhereAskedNotTo) {
    Session::Options o;
    o.cursor = false;
    Session session(o);
    Program probe(session, PROBE, {"--size", "200x150"});
    const auto window = probe.WaitForWindow();
    ASSERT_TRUE(window) << probe.Output();
    for (const auto& [x, y] : {std::pair(100, 75), std::pair(0, 0), std::pair(-4, -4)}) {
        session.MoveTo(window->content.x + x, window->content.y + y);
        const Image shown = session.SettledCapture(window->content);
        EXPECT_TRUE(shown == ProbePicture(200, 150, kBlue))
            << "the pointer at " << x << "," << y << ": "
            << Difference(shown, ProbePicture(200, 150, kBlue));
    }
}

TEST(Sway, ReadsAFractionalScaleWholeInDevicePixels) {
    Session session(AtScale(1.5));
    const Rect output = session.output();
    EXPECT_NEAR(output.width * 1.5, 1280, 1.5);
    EXPECT_NEAR(output.height * 1.5, 1024, 1.5);
    const Image whole = session.Capture();
    EXPECT_EQ(whole.width, 1280);
    EXPECT_EQ(whole.height, 1024);
}

TEST(Sway, StartsProgramsWithItsDisplayAndNoX11One) {
    Session session;
    setenv("DISPLAY", ":97", 1); // the test's own, which must not reach the program
    Program env(session, "env");
    unsetenv("DISPLAY");
    ASSERT_EQ(env.WaitForExit(), 0);
    const std::string out = "\n" + env.Output();
    EXPECT_EQ(out.find("\nDISPLAY="), std::string::npos);
    EXPECT_NE(out.find("\nWAYLAND_DISPLAY=" + session.wayland_display() + "\n"), std::string::npos);
    EXPECT_NE(out.find("\nXDG_RUNTIME_DIR=" + session.runtime_dir() + "\n"), std::string::npos);
}

// A compositor that dies under its programs: they lose it, and the helper says so.
TEST(Sway, LostCompositor) {
    Session session;
    Program probe(session, PROBE, {"--size", "200x150"});
    ASSERT_TRUE(probe.WaitForWindow()) << probe.Output();
    session.KillCompositor();
    EXPECT_EQ(probe.WaitForExit(), 1);
    EXPECT_TRUE(Said(probe, "probe: lost the compositor"));
    EXPECT_THROW(session.Windows(), std::runtime_error);
    EXPECT_THROW(session.Capture(), std::runtime_error);
    EXPECT_THROW(session.Click(1, 1), std::runtime_error);
}

// A sway that cannot start reports it once, with what it said.
TEST(Sway, FailingToStartIsOneErrorWithItsLog) {
    const TempDir bin;
    const std::string fake = bin.path() + "/sway";
    std::ofstream(fake) << "#!/bin/sh\necho 'sway: no outputs here' >&2\nexit 1\n";
    // Where the test runs as root, sway runs as nobody, who must reach it.
    namespace fs = std::filesystem;
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(bin.path(), readable);
    fs::permissions(fake, readable);
    // setpriv, where the test runs as root, is found where it was.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
    try {
        Session session;
        ADD_FAILURE() << "the fake sway started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("wlenv: sway did not start: it ended"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("sway: no outputs here"), std::string::npos)
            << e.what();
    }
    setenv("PATH", path.c_str(), 1);
}

// Through the relay a program meets a sway that offers no decorations, as GNOME and weston do,
// with everything else real: the seat, the keymap (a descriptor that crosses the relay) and
// sway's IPC, each program found by its own relay.
TEST(Relay, HidesTheDecorationsAndNothingElse) {
    Session::Options o;
    o.decorations = false;
    Session session(o);
    EXPECT_FALSE(session.Offers("zxdg_decoration_manager_v1"));
    EXPECT_FALSE(session.Offers("org_kde_kwin_server_decoration_manager"));
    EXPECT_TRUE(session.Offers("wl_seat"));
    Program first(session, PROBE, {"--size", "200x150", "--app-id", "first"});
    Program second(session, PROBE, {"--size", "100x80", "--app-id", "second"});
    const auto a = first.WaitForWindow(), b = second.WaitForWindow();
    ASSERT_TRUE(a) << first.Output();
    ASSERT_TRUE(b) << second.Output();
    EXPECT_EQ(a->app_id, "first");
    EXPECT_EQ(b->app_id, "second");
    EXPECT_EQ(b->rect, b->content) << "sway draws no frame for a window without decorations";
    for (const char* line :
         {"no decorations", "global xdg_wm_base", "global wl_seat", "keymap compiled", "focus in"})
        EXPECT_TRUE(WaitToSay(second, line));
    EXPECT_EQ(second.Output().find("decoration_manager"), std::string::npos) << second.Output();
    // The window mapped last has the focus, but on a loaded machine that may be either.
    session.Command("[con_id=" + std::to_string(b->id) + "] focus");
    const auto focused = [&] {
        const std::string out = second.Output();
        const std::size_t in = out.rfind("\nfocus in\n"), away = out.rfind("\nfocus out\n");
        return in != std::string::npos && (away == std::string::npos || away < in);
    };
    EXPECT_TRUE(WaitUntil(focused, 5s)) << second.Output();
    session.KeyDown("a");
    EXPECT_TRUE(WaitToSay(second, "key a pressed"));
    session.KeyUp("a");
    session.Close(*b);
    EXPECT_EQ(second.WaitForExit(), 0);
    session.Close(*a);
    EXPECT_EQ(first.WaitForExit(), 0);
}

// A sway whose seat is hidden: a compositor without one, whose pixels can still be read.
TEST(Relay, HidesTheSeat) {
    Session::Options o;
    o.seat = false;
    Session session(o);
    EXPECT_FALSE(session.Offers("wl_seat"));
    Program probe(session, PROBE, {"--size", "200x150"});
    const auto window = probe.WaitForWindow();
    ASSERT_TRUE(window) << probe.Output();
    EXPECT_TRUE(Said(probe, "no seat"));
    session.MoveTo(0, 0);
    const Image shown = session.SettledCapture(window->content);
    EXPECT_TRUE(shown == ProbePicture(200, 150, kBlue));
}

// With timed commits each program's relay tells its own first frame: after its start, before
// sway shows it, and another program's none of its.
TEST(Relay, TellsEachProgramsFirstCommit) {
    Session::Options o;
    o.timed_commits = true;
    Session session(o);
    EXPECT_TRUE(session.Offers("zxdg_decoration_manager_v1")) << "nothing hidden";
    Program first(session, PROBE, {"--size", "200x150"});
    const auto a = first.WaitForWindow();
    ASSERT_TRUE(a) << first.Output();
    const auto shown = Clock::now();
    const auto committed = first.FirstCommit();
    ASSERT_TRUE(committed);
    EXPECT_GT(*committed, first.start_time());
    EXPECT_LT(*committed, shown);
    Program second(session, PROBE, {"--size", "100x80"});
    ASSERT_TRUE(second.WaitForWindow()) << second.Output();
    ASSERT_TRUE(second.FirstCommit());
    EXPECT_GT(*second.FirstCommit(), second.start_time());
    EXPECT_EQ(first.FirstCommit(), committed);
}

// weston headless: no seat, no decorations, neither screencopy nor IPC, which the helper
// refuses with an error rather than pretending.
TEST(Weston, HasNoSeatAndNoDecorations) {
    Session::Options o;
    o.compositor = Compositor::kWeston;
    o.scale = 2;
    Session session(o);
    EXPECT_EQ(session.output(), (Rect{0, 0, 640, 512}));
    EXPECT_TRUE(session.Offers("xdg_wm_base"));
    EXPECT_FALSE(session.Offers("wl_seat"));
    EXPECT_FALSE(session.Offers("zxdg_decoration_manager_v1"));
    Program probe(session, PROBE, {"--size", "200x150"});
    for (const char* line : {"no seat", "no decorations", "configure 200 150"})
        EXPECT_TRUE(WaitToSay(probe, line));
    EXPECT_THROW(session.Click(10, 10), std::runtime_error);
    EXPECT_THROW(session.Capture(), std::runtime_error);
    EXPECT_THROW(session.Windows(), std::runtime_error);
    session.KillCompositor();
    EXPECT_EQ(probe.WaitForExit(), 1);
}

} // namespace
} // namespace wlenv
