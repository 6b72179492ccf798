// Windows made by the class library with other settings than the catalogue's: each frame, as
// the window manager is told it and shows it, and settings a program changes once shown.
#include "session.h"

#include <X11/Xutil.h>
#include <algorithm>

namespace e2e {
namespace {

struct FrameCase {
    const char* name;        // the probe's argument
    std::vector<long> motif; // _MOTIF_WM_HINTS: flags, functions, decorations, input, status
    bool fixed;              // its size hints allow no other size
    std::vector<std::string> allowed, refused; // openbox's _NET_WM_ALLOWED_ACTIONS
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// Each with a system menu and a minimise box, no maximise box. openbox honours the frame and a
// fixed size, but keeps its minimise and maximise buttons whatever the hints say.
const FrameCase kFrames[] = {
    {"none", {3, 44, 0, 0, 0}, true, {"_NET_WM_ACTION_MINIMIZE"}, {"_NET_WM_ACTION_RESIZE"}},
    {"single",
     {3, 44, 58, 0, 0},
     true,
     {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"},
     {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"}},
    {"dialog",
     {3, 36, 26, 0, 0},
     true,
     {"_NET_WM_ACTION_CLOSE"},
     {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"}},
    {"sizeable",
     {3, 46, 62, 0, 0},
     false,
     {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"},
     {}},
};

class FrameTest : public testing::TestWithParam<FrameCase> {
protected:
    void TearDown() override { ReleaseSharedInput(); }
};

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

testing::AssertionResult StartProbe(const char* which, Running& run) {
    ProgramUnderTest probe{PROBE, "probe", "", "probe"};
    return Start(SharedServer(), probe, run, {which});
}

TEST_P(FrameTest, IsToldToTheWindowManager) {
    const FrameCase& c = GetParam();
    Running run;
    ASSERT_TRUE(StartProbe(c.name, run));
    Display* d = SharedServer().display();
    EXPECT_EQ(xenv::CardinalProperty(d, run.window, "_MOTIF_WM_HINTS"), c.motif);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, run.window, &hints, &supplied));
    const bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                       hints.min_width == 300 && hints.max_width == 300 &&
                       hints.min_height == 200 && hints.max_height == 200;
    EXPECT_EQ(fixed, c.fixed) << "the size hints";
    EXPECT_FALSE(hints.flags & (PPosition | USPosition)) << "a place asked for, not centred";
    auto actions = [&] { return xenv::AtomListProperty(d, run.window, "_NET_WM_ALLOWED_ACTIONS"); };
    EXPECT_TRUE(xenv::WaitUntil([&] { return !actions().empty(); })) << "no allowed actions";
    for (const auto& a : c.allowed)
        EXPECT_TRUE(Has(actions(), a)) << a << " is not allowed";
    for (const auto& a : c.refused)
        EXPECT_FALSE(Has(actions(), a)) << a << " is allowed";
    if (c.name == std::string("none")) {
        EXPECT_EQ(xenv::CardinalProperty(d, run.window, "_NET_FRAME_EXTENTS"),
                  (std::vector<long>{0, 0, 0, 0}))
            << "a frame around a window that has none";
    }
    xenv::CloseByWindowManager(d, run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Probe, FrameTest, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

// The probe's button changes the caption, widens the client area by 100, paints it navy and
// renames itself; each reaches the window.
TEST(ChangedOnceShown, ReachesTheWindow) {
    Running run;
    ASSERT_TRUE(StartProbe("sizeable", run));
    Display* d = SharedServer().display();
    const Rect button{20, 20, 100, 25};
    xenv::Click(d, run.window, 70, 32);
    EXPECT_TRUE(xenv::WaitUntil([&] {
        return xenv::Utf8Property(d, run.window, "_NET_WM_NAME") == "Changed";
    })) << "_NET_WM_NAME "
        << xenv::Utf8Property(d, run.window, "_NET_WM_NAME");
    EXPECT_EQ(xenv::WmName(d, run.window), "Changed");
    EXPECT_TRUE(xenv::WaitUntil([&] { return xenv::ClientRect(d, run.window).width == 400; }))
        << "client area " << Str(xenv::ClientRect(d, run.window));
    auto navy = [&] {
        const Image now = xenv::CaptureClient(d, run.window);
        return now.width == 400 && now.at(350, 100) == 0x000080 && now.at(10, 190) == 0x000080;
    };
    EXPECT_TRUE(xenv::WaitUntil(navy)) << "not repainted navy";
    const Image after = xenv::SettledCapture(d, run.window);
    EXPECT_NE(after.crop(button), run.image.crop(button)) << "the button's caption";
    xenv::CloseByWindowManager(d, run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

} // namespace
} // namespace e2e
