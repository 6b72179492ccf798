// The Windows programs under Wine: what Windows reports of the window, how the system's own
// button looks, and how a failure reaches a person. What a person does in the window is the
// behaviour suite's, run here by its Wine driver.
#include "wine.h"

#include <algorithm>

namespace wine {
namespace {

using namespace e2e::layout;
using e2e::Pixel;

constexpr const char* kBS_DEFPUSHBUTTON = "1";

// How far the window's frame is from the centre of the screen, as Windows sees both.
std::pair<int, int> OffCentre(const Facts& f) {
    const auto rect = f.Numbers("rect"), screen = f.Numbers("screen");
    if (rect.size() != 4 || screen.size() != 2) return {1 << 20, 1 << 20};
    return {rect[0] - (screen[0] - rect[2]) / 2, rect[1] - (screen[1] - rect[3]) / 2};
}

class WindowTest : public WineTest<Exe> {
protected:
    void SetUp() override {
        WineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Start(run_));
    }
    std::unique_ptr<WineProgram> run_;
};

TEST_P(WindowTest, RegistersItsClassAndOpensCentred) {
    const Facts& f = run_->facts();
    EXPECT_EQ(f.Get("class"), exe().window_class);
    EXPECT_EQ(f.Get("caption"), "Lumenvaldora");
    EXPECT_EQ(f.Numbers("client"), (std::vector<int>{kWidth, kHeight}));
    const auto [dx, dy] = OffCentre(f);
    EXPECT_LE(std::abs(dx), 1) << "frame " << f.Get("rect") << " on " << f.Get("screen");
    EXPECT_LE(std::abs(dy), 1) << "frame " << f.Get("rect") << " on " << f.Get("screen");
    EXPECT_EQ(f.Get("zoomed") + f.Get("iconic"), "00");
    EXPECT_EQ(f.Get("foreground"), "1");

    const Window w = run_->window();
    EXPECT_EQ(xenv::Utf8Property(dpy(), w, "_NET_WM_NAME"), "Lumenvaldora");
    const Rect client = xenv::ClientRect(dpy(), w);
    EXPECT_EQ(client.width, kWidth);
    EXPECT_EQ(client.height, kHeight);
    Shot("start", run_->image());

    // Found by its own class, and not by another build's.
    for (const Exe& other : TheFiles().programs) {
        const auto found = session().Wintest({"find", other.window_class});
        ASSERT_TRUE(found) << "wintest find failed";
        const auto facts = found->empty() ? std::nullopt : Facts::Parse(found->front());
        if (other.window_class == exe().window_class)
            EXPECT_TRUE(facts && facts->Get("pid") == f.Get("pid"))
                << "FindWindowW(" << other.window_class << ") missed it";
        else
            EXPECT_FALSE(facts) << "found under " << other.window_class;
    }
}

// The system's own push button, drawn the classic way in the system's colours: the default
// button's frame all round, light top and left edges, dark bottom and right ones, and a grey
// face. A plain push button has no frame; its outer top and left edges are the light ones.
TEST_P(WindowTest, TheDefaultButtonHasTheKeyboard) {
    const Facts& f = run_->facts();
    EXPECT_EQ(f.Get("focus"), "Button");
    EXPECT_EQ(f.Get("focus_text"), "Show details");
    EXPECT_EQ(f.Get("focus_type"), kBS_DEFPUSHBUTTON);
    EXPECT_EQ(f.Numbers("focus_rect"),
              (std::vector<int>{kButton.x, kButton.y, kButton.width, kButton.height}));

    const Image& image = run_->image();
    Shot("button", image.crop(kButton));
    const Pixel face = e2e::MostCommon(image, e2e::Inset(kButton, 3));
    EXPECT_TRUE(e2e::Red(face) == e2e::Green(face) && e2e::Green(face) == e2e::Blue(face) &&
                face != e2e::kWhite)
        << "the face is " << e2e::Hex(face);
    const e2e::Ring frame = e2e::RingLuma(image, kButton, 0);
    const e2e::Ring edge = e2e::RingLuma(image, kButton, 1);
    const auto [dimmest, brightest] =
        std::minmax({frame.top, frame.left, frame.bottom, frame.right});
    EXPECT_LT(brightest - dimmest, 8) << "no frame all round the default button";
    EXPECT_LT(brightest, e2e::Luma(face) - 20) << "no frame all round the default button";
    EXPECT_GT(std::min(edge.top, edge.left), e2e::Luma(face)) << "not raised";
    EXPECT_LT(std::max(edge.bottom, edge.right), e2e::Luma(face)) << "not raised";
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowTest, testing::ValuesIn(TheFiles().programs), ExeName);

// A Windows program has no terminal: a failure of the layer shows in a message box, and the
// program ends with a non-zero code once it is acknowledged.
TEST(WineFailureTest, ShowsAMessageBoxAndExitsNonZero) {
    const Exe& failing = TheFiles().failing;
    bool skip = failing.path.empty();
    std::string why = skip ? "no --failing program given" : Unavailable(failing, skip);
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    WineProgram run(SharedSession(), failing, kShowNormal);
    ASSERT_TRUE(run.WaitForWindow());
    const Facts& f = run.facts();
    EXPECT_EQ(f.Get("class"), "#32770") << "not a message box";
    EXPECT_EQ(f.Get("caption"), "no-description");
    EXPECT_EQ(f.Get("message"), "no window description for TfrmBare");
    SaveNamedShot(failing, "WineFailureTest-message",
                  xenv::CaptureClient(SharedSession().display(), run.window()));
    const auto closed = SharedSession().Wintest({"close", "#32770"});
    ASSERT_TRUE(closed && !closed->empty() && closed->front() == "closed");
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(1));
}

} // namespace
} // namespace wine
