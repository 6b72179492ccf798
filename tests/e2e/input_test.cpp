// The button, used as a person would, beyond what the behaviour suite checks on every backend:
// on a server without XKB, a press let go off the button, two instances side by side, and the
// toolkit's arguments.
#include "session.h"
// (after it: it needs X)
#include "behaviour/activation.h"
#include "relay.h"

#include <X11/keysym.h>

namespace e2e {
namespace {

using namespace layout;
using behaviour::ExpectActivated;

// A held space bar repeats as a release and a press at once, each pair the same time. A server
// without XKB cannot be asked to send the presses alone: there the program must tell the
// repeats itself, so that the button clicks once, when the bar is let go.
class RepeatTest : public E2eTest<ProgramUnderTest> {};

TEST_P(RepeatTest, HeldSpaceClicksOnceWithoutTheServersHelp) {
    xenv::Server::Options options;
    options.window_manager = xenv::WindowManager::kNone;
    options.xvfb_args = {"-ardelay", "100", "-arinterval", "20"};
    xenv::Server server(options);
    Display* d = server.display();
    RelayOptions without_xkb;
    without_xkb.hidden_extension = "XKEYBOARD";
    Relay relay(server.display_name(), without_xkb);
    xenv::Program run(server, program().path, {}, {{"DISPLAY", relay.display_name()}});
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, None) << "no window";
    ASSERT_TRUE(xenv::WaitUntil([&] { return Painted(d, w); })) << "never painted";
    xenv::MoveTo(d, w, kPicture1.x, kPicture1.y); // no window manager: the focus follows it
    const Image start = xenv::SettledCapture(d, w);
    xenv::KeyDown(d, "space");
    EXPECT_TRUE(xenv::WaitUntil([&] { return relay.EventsPassed(KeyRelease) >= 3; }))
        << "the held space bar did not repeat";
    ASSERT_TRUE(xenv::Ping(d, w)) << "the ping went unanswered";
    const Image held = xenv::SettledCapture(d, w);
    EXPECT_FALSE(Difference(start.crop(kStatus), held.crop(kStatus))) << "clicked while held";
    xenv::KeyUp(d, "space");
    Image after;
    ASSERT_TRUE(WaitForChange(d, w, kStatus, start, after)) << "when let go";
    ExpectActivated(start, after);
    xenv::SendDeleteWindow(d, w);
    EXPECT_EQ(run.WaitForExit(5s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, RepeatTest, testing::ValuesIn(Programs()), ProgramName);

class ButtonTest : public E2eTest<ProgramUnderTest> {
protected:
    void SetUp() override { ASSERT_TRUE(Start(SharedServer(), program(), run_)); }
    Running run_;
};

// Pressed, dragged off and let go elsewhere: the classic way to change one's mind.
TEST_P(ButtonTest, ReleaseOutsideDoesNothing) {
    const Window w = run_.window;
    const Image raised = run_.image.crop(kButton);
    xenv::MoveTo(dpy(), w, kButtonX, kButtonY);
    xenv::ButtonDown(dpy());
    Image held;
    ASSERT_TRUE(WaitForChange(dpy(), w, kButton, run_.image, held)) << "no sunken look";
    Shot("held", held.crop(kButton));
    const Ring outer = RingLuma(held, kButton, 1), inner = RingLuma(held, kButton, 2);
    // Sunken: the top-left edge turns dark, nothing there is lighter than the face.
    for (auto [light, dark] :
         {std::pair(std::max(outer.top, inner.top), std::min(outer.top, inner.top)),
          std::pair(std::max(outer.left, inner.left), std::min(outer.left, inner.left))}) {
        EXPECT_LE(light, Luma(kFace)) << "the top-left edge is still light";
        EXPECT_LT(dark, Luma(kFace)) << "the top-left edge is not dark";
    }

    xenv::MoveTo(dpy(), w, kPicture2.x + 100, kPicture2.y + 70);
    EXPECT_TRUE(xenv::WaitUntil([&] {
        return xenv::CaptureClient(dpy(), w).crop(kButton) == raised;
    })) << "not raised again once the pointer left";
    xenv::ButtonUp(dpy());
    const Image after = xenv::SettledCapture(dpy(), w);
    Shot("after", after);
    const auto diff = Difference(run_.image, after);
    EXPECT_FALSE(diff) << "released outside, yet changed " << Str(*diff);
}

TEST_P(ButtonTest, TwoInstancesAreIndependent) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    Running second;
    ASSERT_TRUE(Start(SharedServer(), program(), second));
    ASSERT_NE(second.window, run_.window);
    ASSERT_NE(second.program->pid(), run_.program->pid());
    xenv::Click(dpy(), second.window, kButtonX, kButtonY);
    Image after;
    ASSERT_TRUE(WaitForChange(dpy(), second.window, kStatus, second.image, after));

    // The first window lies under the second; bring it up and look at it.
    xenv::Activate(dpy(), run_.window);
    ASSERT_TRUE(xenv::WaitUntil([&] { return ActiveWindow(dpy()) == run_.window; }));
    const Image first = xenv::SettledCapture(dpy(), run_.window);
    Shot("first", first);
    auto diff = Difference(refs->start, first);
    EXPECT_FALSE(diff) << "the first window changed with the second: " << Str(*diff);

    xenv::Click(dpy(), run_.window, kButtonX, kButtonY);
    ASSERT_TRUE(WaitForChange(dpy(), run_.window, kStatus, first, after));
    xenv::Activate(dpy(), second.window);
    ASSERT_TRUE(xenv::WaitUntil([&] { return ActiveWindow(dpy()) == second.window; }));
    diff = Difference(refs->activated, xenv::SettledCapture(dpy(), second.window));
    EXPECT_FALSE(diff) << "the second window is not as after its own click: " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Program, ButtonTest, testing::ValuesIn(Programs()), ProgramName);

struct Arguments {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Arguments& c, std::ostream* os) {
    *os << c.name;
}

const Arguments kArguments[] = {
    {"Help", {"--help"}},
    {"ToolkitOptions", {"-iconic", "-geometry", "200x100+0+0", "-name", "other"}},
    {"Files", {"picture.png", "--", "-x", "\xC3\xBC ber"}},
};

class ArgumentsTest : public E2eTest<std::tuple<ProgramUnderTest, Arguments>> {};

TEST_P(ArgumentsTest, ChangeNothing) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run, std::get<1>(GetParam()).args));
    Shot("start", run.image);
    auto diff = Difference(refs->start, run.image);
    EXPECT_FALSE(diff) << "looks different at the start: " << Str(*diff);
    EXPECT_EQ(xenv::WmClassInstance(dpy(), run.window), program().instance);
    xenv::Click(dpy(), run.window, kButtonX, kButtonY);
    Image after;
    ASSERT_TRUE(WaitForChange(dpy(), run.window, kStatus, run.image, after));
    diff = Difference(refs->activated, after);
    EXPECT_FALSE(diff) << "looks different after a click: " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Program, ArgumentsTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kArguments)),
                         CaseName<Arguments>);

} // namespace
} // namespace e2e
