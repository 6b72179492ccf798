// The window as it opens: what it tells the window manager, where it is, what it shows.
#include "session.h"
// (after it: it needs X)
#include "assets.h"

#include <X11/Xutil.h>
#include <unistd.h>

namespace e2e {
namespace {

using namespace layout;

class WindowTest : public E2eTest<ProgramUnderTest> {
protected:
    // Each test gets a freshly started program. A failure here is fatal, so GoogleTest skips the
    // test body and run_ can be relied on there.
    void SetUp() override { ASSERT_TRUE(Start(SharedServer(), program(), run_)); }
    Running run_;
};

std::string HostName() {
    char name[256] = {};
    // A name that is cut off may come back without a terminator; the last byte, zeroed and never
    // offered, ends the string in that case.
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_P(WindowTest, TellsTheWindowManagerWhoItIs) {
    const Window w = run_.window;
    EXPECT_EQ(xenv::Utf8Property(dpy(), w, "_NET_WM_NAME"), "Lumenvaldora");
    EXPECT_EQ(xenv::PropertyType(dpy(), w, "_NET_WM_NAME"), "UTF8_STRING");
    EXPECT_EQ(xenv::WmName(dpy(), w), "Lumenvaldora");
    EXPECT_EQ(xenv::PropertyType(dpy(), w, "WM_NAME"), "STRING");
    EXPECT_EQ(xenv::WmClassInstance(dpy(), w), program().instance);
    EXPECT_EQ(xenv::WmClassClass(dpy(), w), program().wm_class);
    EXPECT_EQ(xenv::CardinalProperty(dpy(), w, "_NET_WM_PID"),
              std::vector<long>{run_.program->pid()});
    EXPECT_EQ(xenv::Utf8Property(dpy(), w, "WM_CLIENT_MACHINE"), HostName());
    // The client area alone, without the window manager's frame, must have the layout's size.
    const xenv::Rect client = xenv::ClientRect(dpy(), w);
    EXPECT_EQ(client.width, kWidth);
    EXPECT_EQ(client.height, kHeight);
}

// The instance part of WM_CLASS, by which window managers and docks tell programs apart: a
// user's RESOURCE_NAME, as for every X program (ICCCM), else the program file's name.
class ResourceNameTest : public E2eTest<ProgramUnderTest> {};

TEST_P(ResourceNameTest, NamesTheInstance) {
    for (const std::string name : {"catalogue", ""}) {
        SCOPED_TRACE("RESOURCE_NAME=" + name);
        Running run;
        ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {}, {{"RESOURCE_NAME", name}}));
        EXPECT_EQ(xenv::WmClassInstance(dpy(), run.window),
                  name.empty() ? program().instance : name);
        // The variable may change only the instance; the class is expected to be the same in both
        // rounds.
        EXPECT_EQ(xenv::WmClassClass(dpy(), run.window), program().wm_class);
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ResourceNameTest, testing::ValuesIn(Programs()), ProgramName);

// The backend a user names starts as the one the program would choose itself.
class NamedBackendTest : public E2eTest<ProgramUnderTest> {};

TEST_P(NamedBackendTest, StartsAsTheChosenOne) {
    const References* refs = nullptr;
    // Comes before the start below, because the first call for a program starts a copy of its own,
    // which has to be gone before this one opens.
    ASSERT_TRUE(GetReferences(program(), refs));
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {}, {{"LUMENVALDORA_BACKEND", "x11"}}));
    const auto diff = Difference(refs->start, run.image);
    EXPECT_FALSE(diff) << "looks different at the start: " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Program, NamedBackendTest, testing::ValuesIn(Programs()), ProgramName);

TEST_P(WindowTest, HasOneTopLevelWindow) {
    const Window root = DefaultRootWindow(dpy());
    auto clients = [&] { return xenv::CardinalProperty(dpy(), root, "_NET_CLIENT_LIST"); };
    // The window manager keeps this list and may update it late. The result of the wait is ignored
    // because the check below reports what the list really holds.
    xenv::WaitUntil([&] { return clients().size() == 1; }, 2s);
    EXPECT_EQ(clients(), std::vector<long>{long(run_.window)});
}

TEST_P(WindowTest, FrameOpensCentredOnTheScreen) {
    const int screen_w = DisplayWidth(dpy(), 0), screen_h = DisplayHeight(dpy(), 0);
    auto offset = [&] {
        const Rect f = xenv::FrameRect(dpy(), run_.window);
        // The distance from the centred position: on a screen 1024 wide a frame of 400 belongs at
        // 312, so x = 312 gives 0. With an odd remainder the division rounds down, and a window
        // manager that rounds up is 1 off, which the tolerance allows.
        return std::pair(f.x - (screen_w - f.width) / 2, f.y - (screen_h - f.height) / 2);
    };
    xenv::WaitUntil([&] { return std::abs(offset().first) <= 1 && std::abs(offset().second) <= 1; },
                    2s);
    const Rect frame = xenv::FrameRect(dpy(), run_.window);
    // Saved before the checks, so that a failure leaves a picture to look at.
    Shot("frame", xenv::Capture(dpy(), frame));
    EXPECT_EQ(xenv::CardinalProperty(dpy(), run_.window, "_NET_FRAME_EXTENTS").size(), 4u)
        << "the window manager gave the window no frame";
    EXPECT_LE(std::abs(offset().first), 1) << "frame " << Str(frame);
    EXPECT_LE(std::abs(offset().second), 1) << "frame " << Str(frame);
}

struct Label {
    const char* name;
    Rect box;
    // Nominal text height in pixels, from which ExpectTextAt derives its limits; it also tells the
    // heading (24) from the other labels (13).
    int em;
};

constexpr Label kLabels[] = {
    {"heading", kHeading, 24},    {"subtitle", kSubtitle, 13}, {"caption 1", kCaption1, 13},
    {"caption 2", kCaption2, 13}, {"status", kStatus, 13},
};

// Text drawn at (x, y): its ink starts right of x and below y, near both; a line of it is
// about an em high.
void ExpectTextAt(const Image& image, const Label& label) {
    SCOPED_TRACE(label.name);
    const auto ink = Box(image, label.box, NotWhite);
    ASSERT_TRUE(ink) << "no text in " << Str(label.box);
    EXPECT_LE(ink->x, label.box.x + kBleed + 4) << "ink " << Str(*ink);
    // Integer arithmetic: for an em of 13 the ink must begin within 6 pixels of the box's top and
    // be 7 to 14 high; for 24, within 12 and 13 to 26 high.
    EXPECT_LE(ink->y, label.box.y + label.em / 2) << "ink " << Str(*ink);
    EXPECT_GE(ink->height, label.em * 55 / 100) << "ink " << Str(*ink);
    EXPECT_LE(ink->height, label.em * 110 / 100) << "ink " << Str(*ink);
}

// Antialiased: many edge pixels lie between the text colour and white.
void ExpectAntialiased(const Image& image, Rect box, int dark_luma) {
    const int ink = Count(image, box, NotWhite);
    const int partial = Count(image, box, [&](Pixel p) {
        // The margins leave out nearly solid and nearly white pixels: for black text, luma 33 to
        // 223 counts as partly covered.
        return NotWhite(p) && Luma(p) > dark_luma + 0x20 && Luma(p) < 0xE0;
    });
    // At least a fifth of the ink must be partly covered, so 200 ink pixels need 40. An empty box
    // would satisfy this, which is why both callers also expect solid text colour.
    EXPECT_GE(partial * 5, ink) << partial << " of " << ink << " ink pixels are partly covered";
}

TEST_P(WindowTest, ShowsItsLabelsPicturesAndNothingElse) {
    const Image& image = run_.image;
    Shot("start", image);
    // Compared pixel for pixel: a scaled, shifted or recoloured picture fails.
    EXPECT_TRUE(image.crop(kPicture1) == Asset("mountains.png")) << "the mountain picture";
    EXPECT_TRUE(image.crop(kPicture2) == Asset("coast.png")) << "the coast picture";
    std::vector<Rect> allowed = {kButton, kPicture1, kPicture2};
    for (const auto& label : kLabels) {
        ExpectTextAt(image, label);
        allowed.push_back(label.box);
    }
    // Each label's box has joined the list by now, so whatever ink remains belongs to nothing in
    // the layout.
    const auto stray = InkOutside(image, allowed);
    EXPECT_FALSE(stray) << "drawn outside the labels, pictures and button: " << Str(*stray);
}

TEST_P(WindowTest, LabelsAreBlackAndAntialiased) {
    for (const auto& label : kLabels) {
        // Leaves out the heading, which is navy and has its own test.
        if (label.em != 13) continue;
        SCOPED_TRACE(label.name);
        const int black = Count(run_.image, label.box, [](Pixel p) { return Luma(p) <= 0x30; });
        EXPECT_GT(black, 0) << "no black in the text";
        ExpectAntialiased(run_.image, label.box, 0);
    }
}

// White blended with navy keeps red equal to green and blue well above both.
bool NavyBlend(Pixel p) {
    // Half navy, half white is about (128, 128, 192) and passes, as does pure navy (0, 0, 128).
    // The slack of 2 allows for rounding in the blend.
    return std::abs(Red(p) - Green(p)) <= 2 && Blue(p) >= Red(p) && Blue(p) >= 0x7E;
}

TEST_P(WindowTest, HeadingIsBoldNavy) {
    const Image& image = run_.image;
    EXPECT_GT(Count(image, kHeading, [](Pixel p) { return p == kNavy; }), 0) << "no #000080";
    // Finds the box around pixels that are neither white nor such a blend; an empty result means
    // there are none.
    const auto off = Box(image, kHeading, [](Pixel p) { return NotWhite(p) && !NavyBlend(p); });
    EXPECT_FALSE(off) << "colours other than navy blended with white in " << Str(*off);
    ExpectAntialiased(image, kHeading, Luma(kNavy));
    // Regular strokes at 24 px are about 2 px wide, bold ones 3 to 4.
    EXPECT_GE(MedianStrokeWidth(image, kHeading, (Luma(kNavy) + 0xFF) / 2), 3) << "not bold";
}

// The classic raised look: dark frame outside, a light edge top-left, a dark edge bottom-right.
void ExpectRaised(const Image& image) {
    // Ring 0 is the button's outermost; 1 and 2 lie further in. All four sides of the frame must
    // be dark.
    const Ring frame = RingLuma(image, kButton, 0);
    for (double side : {frame.top, frame.left, frame.bottom, frame.right})
        EXPECT_LT(side, 0x80) << "the focused button has no dark frame";
    // The light and dark edges may lie in either ring, so the lighter of the two is taken at the
    // top and left, the darker at the bottom and right.
    const Ring outer = RingLuma(image, kButton, 1), inner = RingLuma(image, kButton, 2);
    const double face = Luma(kFace);
    EXPECT_GT(std::max(outer.top, inner.top), face) << "no light top edge";
    EXPECT_GT(std::max(outer.left, inner.left), face) << "no light left edge";
    EXPECT_LT(std::min(outer.bottom, inner.bottom), 0xC0) << "no dark bottom edge";
    EXPECT_LT(std::min(outer.right, inner.right), 0xC0) << "no dark right edge";
}

TEST_P(WindowTest, ButtonHasTheClassicFocusedLook) {
    const Image& image = run_.image;
    Shot("button", image.crop(kButton));
    // Three pixels in, the rings checked by ExpectRaised are left out and the face should
    // outnumber the caption's pixels. Hex makes a failure print readable colours.
    EXPECT_EQ(Hex(MostCommon(image, Inset(kButton, 3))), Hex(kFace));
    ExpectRaised(image);
    EXPECT_TRUE(HasFocusRectangle(image)) << "no dotted focus rectangle";
    // The deeper inset keeps the frame and the raised edges, dark themselves, from being taken for
    // the caption.
    const auto caption = Box(image, Inset(kButton, 6), [](Pixel p) { return Luma(p) < 0x80; });
    ASSERT_TRUE(caption) << "no caption";
    // Dividing by 2.0 keeps half pixels: a caption at 100 and 41 wide has its centre at 120.5.
    EXPECT_NEAR(caption->x + caption->width / 2.0, kButton.x + kButton.width / 2.0, 3)
        << "caption " << Str(*caption) << " is not centred";
    EXPECT_NEAR(caption->y + caption->height / 2.0, kButton.y + kButton.height / 2.0, 3)
        << "caption " << Str(*caption) << " is not centred";
}

TEST_P(WindowTest, FocusRectangleShowsOnlyWhileTheWindowIsActive) {
    {
        // Lives until the end of this block, past the Activate call, so the program gets the focus
        // back by being activated and not because the other window went away.
        const xenv::OtherWindow other(dpy(), {0, 0, 100, 100}); // away from the program's
        ASSERT_TRUE(xenv::WaitUntil([&] { return ActiveWindow(dpy()) == other.window(); }))
            << "the other window did not take the focus";
        // Becoming inactive and being redrawn are separate steps, so the capture waits for the
        // picture to settle.
        const Image inactive = xenv::SettledCapture(dpy(), run_.window);
        Shot("inactive", inactive);
        EXPECT_FALSE(HasFocusRectangle(inactive)) << "focus rectangle in an inactive window";
        xenv::Activate(dpy(), run_.window);
        ASSERT_TRUE(xenv::WaitUntil([&] { return ActiveWindow(dpy()) == run_.window; }));
    }
    const Image again = xenv::SettledCapture(dpy(), run_.window);
    Shot("active-again", again);
    // Compares the whole client area, so anything left over from the inactive state shows, not
    // just a missing focus rectangle.
    const auto diff = Difference(again, run_.image);
    EXPECT_FALSE(diff) << "active again but not as at the start, in " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Program, WindowTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
