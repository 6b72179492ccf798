// Closing, the window manager's start-up rules, and resizing.
#include "session.h"

#include <X11/Xutil.h>
#include <algorithm>

namespace e2e {
namespace {

using namespace layout;

// One way to close the window. A plain function pointer is enough, since the lambda in the table
// captures nothing and converts to one.
struct Closing {
    const char* name;
    void (*close)(Display*, Window);
};

// googletest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Closing& c, std::ostream* os) {
    *os << c.name;
}

const Closing kClosings[] = {
    {"CloseBox", xenv::CloseByWindowManager},
    {"AltF4",
     [](Display* d, Window) {
         // The chord names no window, so the keys go wherever the keyboard focus is: the program's
         // window must have it by now.
         xenv::KeyChord(d, {"Alt_L", "F4"});
     }},
    {"DeleteWindow", xenv::SendDeleteWindow},
};

class CloseTest : public E2eTest<std::tuple<ProgramUnderTest, Closing>> {};

TEST_P(CloseTest, EndsWithStatusZero) {
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    std::get<1>(GetParam()).close(dpy(), run.window);
    // An empty optional, meaning no exit within the ten seconds, is unequal to 0 just as another
    // status is, so this one check catches both a hang and a bad exit.
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, CloseTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kClosings)),
                         CaseName<Closing>);

class ResizeTest : public E2eTest<ProgramUnderTest> {};

struct Size {
    int width, height;
};

// Compares the size alone; the position may change with a resize without failing the test.
bool HasClientSize(Display* dpy, Window w, Size size) {
    const Rect r = xenv::ClientRect(dpy, w);
    return r.width == size.width && r.height == size.height;
}

// Larger, smaller, each way on its own, and back.
TEST_P(ResizeTest, ShowsMoreWhiteOrCrops) {
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    // One window goes through all the sizes in turn, so each step also starts from what the one
    // before left. At 700x480 the start image gains 160 white columns and 186 white rows; at
    // 300x200 it is cropped. The last size is the designed one, where Padded gives back the whole
    // start image and anything lost by cropping would show.
    for (Size size :
         {Size{700, 480}, Size{300, 200}, Size{540, 120}, Size{160, 294}, Size{kWidth, kHeight}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        xenv::Resize(dpy(), run.window, size.width, size.height);
        // The resize takes effect some time after the request. If it never does, the images would
        // differ in size and the comparison would say nothing about the painting, so the step is
        // reported and the next size still gets its turn.
        if (!xenv::WaitUntil([&] { return HasClientSize(dpy(), run.window, size); })) {
            const Rect r = xenv::ClientRect(dpy(), run.window);
            ADD_FAILURE() << "the client area stayed " << r.width << "x" << r.height;
            continue;
        }
        const Image now = xenv::SettledCapture(dpy(), run.window);
        Shot(name, now);
        const auto diff = Difference(Padded(run.image, size.width, size.height), now);
        // The message is built only when the check fails, so an empty diff is never dereferenced.
        EXPECT_FALSE(diff) << "differs from the clipped or padded start in " << Str(*diff);
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ResizeTest, testing::ValuesIn(Programs()), ProgramName);

// Each rule needs a session of its own, since openbox reads its rules when it starts.
class RuleTest : public E2eTest<ProgramUnderTest> {
protected:
    // The rule is put unescaped into openbox's XML, so it must be well-formed. The caller owns the
    // server and must keep it alive for as long as the program and the display are in use.
    std::unique_ptr<xenv::Server> ServerWith(const std::string& rule) {
        xenv::Server::Options options;
        options.openbox_applications =
            "<application class=\"" + program().wm_class + "\">" + rule + "</application>";
        return std::make_unique<xenv::Server>(options);
    }
};

bool Has(const std::vector<std::string>& states, const char* state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

TEST_P(RuleTest, OpensMaximisedWithNothingMoved) {
    // Here the window opens maximised, so its own first capture cannot serve as the start image;
    // the reference capture does.
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    auto server = ServerWith("<maximized>yes</maximized>");
    Display* d = server->display();
    Running run;
    ASSERT_TRUE(Start(*server, program(), run));
    EXPECT_TRUE(xenv::WaitUntil([&] {
        const auto states = xenv::NetWmState(d, run.window);
        return Has(states, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
    })) << "not maximised";
    const Rect client = xenv::ClientRect(d, run.window);
    // Larger both ways, so that Padded crops nothing and every part of the start image is
    // compared.
    ASSERT_GT(client.width, kWidth);
    ASSERT_GT(client.height, kHeight);
    const Image image = xenv::SettledCapture(d, run.window);
    SaveShot(program(), "maximised", image);
    const auto diff = Difference(Padded(refs->start, client.width, client.height), image);
    EXPECT_FALSE(diff) << "differs from the start capture padded with white in " << Str(*diff);
}

TEST_P(RuleTest, OpensIconicAndStillCloses) {
    auto server = ServerWith("<iconic>yes</iconic>");
    Display* d = server->display();
    xenv::Program program_run(*server, program().path);
    const Window w = program_run.WaitForManagedWindow();
    ASSERT_NE(w, None) << "no managed window";
    auto state = [&] { return xenv::CardinalProperty(d, w, "WM_STATE"); };
    // The first item of WM_STATE is the state. The property may not be set yet, so emptiness is
    // tested before the item is read; the message shows -1 for that case.
    EXPECT_TRUE(xenv::WaitUntil([&] { return !state().empty() && state()[0] == IconicState; }))
        << "WM_STATE is " << (state().empty() ? -1 : state()[0]);
    // HACK: openbox: it sets WM_STATE before it puts the window into its frame, and drops a
    // close request that reaches it in between (the window is then still being taken on), as
    // a person could not send one: wait for the frame.
    EXPECT_TRUE(xenv::WaitUntil([&] { return xenv::Framed(d, w); })) << "never framed";
    EXPECT_TRUE(Has(xenv::NetWmState(d, w), "_NET_WM_STATE_HIDDEN"));
    xenv::CloseByWindowManager(d, w);
    EXPECT_EQ(program_run.WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, RuleTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
